// The parser against DOS command lines: each row a line and what a DOS
// command processor makes of it.
#include "command/command_line_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kevorta::command {
namespace {

using Kind = RedirectionKind;

// One row of the table. The rows fill the fields by position, so a field added or moved here
// changes the meaning of each row. `why` takes no part in the comparison; it only labels failures.
struct ParseCase {
    const char* why;
    std::string line;
    std::string name;
    std::vector<std::string> arguments;
    std::vector<Redirection> redirections;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it, a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ParseCase& row, std::ostream* out) {
    *out << row.why;
}

// Holds no state of its own; the base class is what makes GetParam() and the table below
// available.
class SingleCommandLines : public testing::TestWithParam<ParseCase> {};

// Runs once per row. Arguments and redirections are compared as whole vectors, so an extra,
// missing or reordered entry fails as well as a wrong one.
TEST_P(SingleCommandLines, GiveNameArgumentsAndRedirections) {
    const ParseCase& row = GetParam();
    const CommandLine parsed = parse_command_line(row.line);
    ASSERT_FALSE(parsed.syntax_error) << row.why;
    // Must stop the test on failure: front() on an empty vector is undefined.
    ASSERT_EQ(parsed.commands.size(), 1u) << row.why;
    const SimpleCommand& command = parsed.commands.front();
    EXPECT_EQ(command.name, row.name) << row.why;
    EXPECT_EQ(command.arguments, row.arguments) << row.why;
    EXPECT_EQ(command.redirections, row.redirections) << row.why;
}

// A built-in name ends at a dot or backslash ("CD.." is CD with ".."), a program name does not
// ("READ.EXE" stays whole). An = right after the name separates, but inside an argument it is
// text. Signs of other shells have no effect: "DEL x && touch F" is one DEL with four arguments.
// What follows a line break is dropped, and the carriage return does not stick to "x". A line with
// only a redirection still counts as one command, with an empty name. Test names end in the row's
// index, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    DosRules, SingleCommandLines,
    testing::Values(
        ParseCase{"a switch ends the name", "SBTALKER/DBLASTER", "SBTALKER", {"/DBLASTER"}, {}},
        ParseCase{"no blanks around the sign",
                  "READ<FINAL.TXT",
                  "READ",
                  {},
                  {{Kind::input, "FINAL.TXT"}}},
        ParseCase{"a built-in name before a dot", "CD..", "CD", {".."}, {}},
        ParseCase{"a built-in name before a backslash", "CD\\DIR", "CD", {"\\DIR"}, {}},
        ParseCase{"the longest built-in wins", "CHDIR..", "CHDIR", {".."}, {}},
        ParseCase{"a program name keeps its dot", "READ.EXE x", "READ.EXE", {"x"}, {}},
        ParseCase{"letter case is kept",
                  "Move Final.txt C:\\SBPRO\\SBTALKER",
                  "Move",
                  {"Final.txt", "C:\\SBPRO\\SBTALKER"},
                  {}},
        ParseCase{"trailing blanks give no argument",
                  "Move Final.txt C:\\SBPRO\\SBTALKER   ",
                  "Move",
                  {"Final.txt", "C:\\SBPRO\\SBTALKER"},
                  {}},
        ParseCase{
            "an empty path leaves one argument", "Move Final.txt ", "Move", {"Final.txt"}, {}},
        ParseCase{"CD and a blank", "CD ", "CD", {}, {}},
        ParseCase{"leading blanks and @ skipped", "  @\tDEL fINAL.TXT", "DEL", {"fINAL.TXT"}, {}},
        ParseCase{"tabs separate", "COPY\ta.txt\t\tb.txt", "COPY", {"a.txt", "b.txt"}, {}},
        ParseCase{"output without blanks",
                  "TYPE a.txt>out.txt",
                  "TYPE",
                  {"a.txt"},
                  {{Kind::output, "out.txt"}}},
        ParseCase{"append with blanks",
                  "TYPE a.txt >> log.txt",
                  "TYPE",
                  {"a.txt"},
                  {{Kind::append, "log.txt"}}},
        ParseCase{"redirection before the name",
                  "<in.txt SORT /R",
                  "SORT",
                  {"/R"},
                  {{Kind::input, "in.txt"}}},
        ParseCase{"two redirections back to back",
                  "READ<FINAL.TXT>OUT.TXT",
                  "READ",
                  {},
                  {{Kind::input, "FINAL.TXT"}, {Kind::output, "OUT.TXT"}}},
        ParseCase{"redirection between arguments",
                  "PROG a >x b",
                  "PROG",
                  {"a", "b"},
                  {{Kind::output, "x"}}},
        ParseCase{"quotes group and are removed",
                  "PROG \"two words\" three",
                  "PROG",
                  {"two words", "three"},
                  {}},
        ParseCase{"signs inside quotes are text",
                  "ECHO \"a|b<c>d\" >x",
                  "ECHO",
                  {"a|b<c>d"},
                  {{Kind::output, "x"}}},
        ParseCase{"a quoted redirection name",
                  "TYPE a >\"my file\"",
                  "TYPE",
                  {"a"},
                  {{Kind::output, "my file"}}},
        ParseCase{"a quoted program name", "\"C:\\My Dir\\PROG\" x", "C:\\My Dir\\PROG", {"x"}, {}},
        ParseCase{"= after a name is a separator", "SET=x", "SET", {"x"}, {}},
        ParseCase{"= inside an argument stays", "SET NAME=value", "SET", {"NAME=value"}, {}},
        ParseCase{
            "semicolon is no command separator", "DEL x;touch F", "DEL", {"x;touch", "F"}, {}},
        ParseCase{"&& is plain text", "DEL x && touch F", "DEL", {"x", "&&", "touch", "F"}, {}},
        ParseCase{"$( and backquotes are plain text",
                  "CD $(touch F) `id`",
                  "CD",
                  {"$(touch", "F)", "`id`"},
                  {}},
        ParseCase{"a line break ends the line", "DEL x\ntouch F", "DEL", {"x"}, {}},
        ParseCase{"a carriage return ends the line", "DEL x\r\ntouch F", "DEL", {"x"}, {}},
        ParseCase{"redirections only", ">empty.txt", "", {}, {{Kind::output, "empty.txt"}}},
        ParseCase{"a path as the name",
                  "C:\\SBPRO\\SBTALKER\\SBTALKER/DBLASTER",
                  "C:\\SBPRO\\SBTALKER\\SBTALKER",
                  {"/DBLASTER"},
                  {}}));

// The tail is the raw text after the name, with the blanks that splitting into arguments loses;
// only redirections are cut out of it.
TEST(CommandTail, StartsWithTheCharacterThatEndedTheName) {
    struct Row {
        std::string line;
        std::string tail;
    };
    // In "ECHO hi >x there" just ">x" goes, so the blank before it and the blank after it meet: "
    // hi  there" has two. "REMOVE" must give an empty tail; a name cut after REM would leave
    // "OVE".
    const std::vector<Row> rows = {
        {"SBTALKER/DBLASTER", "/DBLASTER"},
        {"ECHO  two  blanks ", "  two  blanks "},
        {"ECHO.", "."},
        {"ECHO hi >x there", " hi  there"},
        {"REMOVE", ""},
    };
    for (const Row& row : rows) {
        const CommandLine parsed = parse_command_line(row.line);
        // An ASSERT leaves the whole test, not just this round of the loop, so the rows after a
        // failing one are not tried.
        ASSERT_EQ(parsed.commands.size(), 1u) << row.line;
        EXPECT_EQ(parsed.commands[0].tail, row.tail) << row.line;
    }
}

// The sign needs no blanks around it: "a.txt|SORT" is split into the argument of one command and
// the name of the next. The output file belongs to SORT, on whose side it is written, and TYPE
// must not get it.
TEST(Pipes, JoinCommandsEachWithItsOwnRedirections) {
    const CommandLine parsed = parse_command_line("TYPE a.txt|SORT /R > out.txt");
    ASSERT_FALSE(parsed.syntax_error);
    ASSERT_EQ(parsed.commands.size(), 2u);
    EXPECT_EQ(parsed.commands[0].name, "TYPE");
    EXPECT_EQ(parsed.commands[0].arguments, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(parsed.commands[0].redirections.empty());
    EXPECT_EQ(parsed.commands[1].name, "SORT");
    EXPECT_EQ(parsed.commands[1].arguments, std::vector<std::string>{"/R"});
    // The extra parentheses are needed: the preprocessor does not see braces as grouping and would
    // split the macro's arguments at the comma inside them.
    EXPECT_EQ(parsed.commands[1].redirections,
              (std::vector<Redirection>{{Kind::output, "out.txt"}}));
}

// A line without a command is no error. Both cases leave `commands` empty, so syntax_error is the
// only thing that tells them apart.
TEST(EmptyLines, GiveNoCommand) {
    // The last line starts with a zero byte, which ends it before ECHO. Its length of 7 must be
    // given: built from the literal alone, the string would stop at that byte and merely repeat
    // the first row.
    const std::vector<std::string> lines = {"", "   ", "\t@ ", "\n", std::string("\0ECHO x", 7)};
    for (const std::string& line : lines) {
        const CommandLine parsed = parse_command_line(line);
        EXPECT_FALSE(parsed.syntax_error) << line;
        EXPECT_TRUE(parsed.commands.empty()) << line;
    }
}

// Covers a redirection without a file name, also where blanks or another sign follow it, and a
// pipe with nothing on one side. "||" counts as two pipes with an empty command between them.
TEST(SyntaxErrors, AreReportedAndGiveNoCommand) {
    const std::vector<std::string> lines = {"READ<",  "TYPE x >", "TYPE x >> ", "ECHO a || ECHO b",
                                            "| READ", "ECHO a |", "READ< >x"};
    for (const std::string& line : lines) {
        const CommandLine parsed = parse_command_line(line);
        EXPECT_TRUE(parsed.syntax_error) << line;
        // Holds even where part of the line was complete, as in "ECHO a |", so a caller can't run
        // half of a broken line.
        EXPECT_TRUE(parsed.commands.empty()) << line;
    }
}

// The redirection comes after the 10000 characters on purpose: a parser that cut the line at some
// fixed length would lose it, even if the argument looked right.
TEST(LongLines, AreTakenWhole) {
    const std::string argument(10000, 'x');
    const CommandLine parsed = parse_command_line("ECHO " + argument + " <in");
    ASSERT_EQ(parsed.commands.size(), 1u);
    EXPECT_EQ(parsed.commands[0].arguments, std::vector<std::string>{argument});
    EXPECT_EQ(parsed.commands[0].redirections, (std::vector<Redirection>{{Kind::input, "in"}}));
}

}  // namespace
}  // namespace kevorta::command
