// The built door run in a temporary node directory: template expansion, the
// drop file as BBSes write it, the seven commands, the screens, and how the
// command processor is started and waited for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/door/door_run.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built door in temporary node directories and judges it from outside, by its exit
// status, FINAL.TXT, the log of commands it started and the dump of its last screen. A test fills
// a Node with configuration, drop file and template, calls run_door and reads the results back.
// COMSPEC decides what the commands do: /bin/true does nothing, so FINAL.TXT stays to be read,
// while the recording shell logs each call and takes its orders from KVTEST variables.
std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line + "\r\n";
    }
    return bytes;
}

// A run whose command processor is gone after `last_command`, so that the
// next command stops the door (53) and the screen dump shows what it drew.
ProgramResult run_door_until_the_command_processor_vanishes(Node& node,
                                                            const std::string& last_command,
                                                            Environment settings) {
    // The node comes from the caller because its log and screen dump are read after the run.
    node.configure_own_paths();
    node.write_drop_file();
    node.write("T.TXT", "Hello\r\n");
    const fs::path vanishing = node.root.path() / "COMMAND";
    // COMSPEC names a link in this node, so what disappears is the link and not the shell program
    // that other runs need.
    fs::create_symlink(recording_shell_program(), vanishing);
    settings.insert(settings.end(), {{"COMSPEC", vanishing.string()},
                                     {"KVTEST_BREAK_COMMAND", last_command},
                                     {"KVTEST_BREAK_PATH", vanishing.string()}});
    return node.run_door({"T.TXT"}, settings);
}

std::vector<std::string> split_crlf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only CR LF ends a line, so a stray CR or LF stays in the text and fails the comparison.
    // "A\r\nB" gives "A" and "<no line end>B": the marked tail makes a missing last line end
    // visible too.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    if (start != bytes.size()) {
        lines.push_back("<no line end>" + bytes.substr(start));
    }
    return lines;
}

// A drop file whose entries are empty except for the ones given.
std::string sparse_drop_file(const std::vector<std::pair<int, std::string>>& entries) {
    // 52 entries, numbered from 1. The at below throws for a number outside 1 to 52, so a mistyped
    // case stops instead of writing past the vector.
    std::vector<std::string> lines(52);
    for (const auto& [number, text] : entries) {
        lines.at(static_cast<std::size_t>(number - 1)) = text;
    }
    return crlf_lines(lines);
}

// COMSPEC=/bin/true leaves FINAL.TXT in the node directory to be read.
const Environment comspec_that_does_nothing = {{"COMSPEC", "/bin/true"}};

// An item can give more than one line because a comma splits it.
struct ExpansionRow {
    std::string item;
    std::vector<std::string> lines;  // the FINAL.TXT lines the item gives
    const char* rule;
};

TEST(DoorTemplate, EveryRowOfTheWorkedExamplesComesOutByteForByte) {
    // A token runs from the star to the next blank or the end of the item. It is replaced by the
    // entry with one blank on each side, and the blank that ended it stays. So "*4 " with entry 4
    // holding 1 gives blank, 1, blank, blank, and an empty entry in the same place gives three
    // blanks.
    const std::vector<ExpansionRow> rows = {
        {"Caller *10 is on line *4 now", {"Caller  JOHN DOE  is on line  1  now"}, "two tokens"},
        {"Welcome *10", {"Welcome  JOHN DOE "}, "a token at the end of the item"},
        {"*10 *11 ", {" JOHN DOE   AUSTIN  "}, "trailing blank kept"},
        {"Node*4 ", {"Node 1  "}, "a token inside a word"},
        {"*10's call", {" JOHN DOE  call"}, "text after the number is ignored"},
        {"*10\tX ", {" JOHN DOE  "}, "a tab does not end a token"},
        {"*04 ", {" 1  "}, "leading zero"},
        {"*+4 ", {" 1  "}, "plus sign"},
        {"*4.4 ", {" 1  "}, "rounded down"},
        {"*7.5 ", {" Y  "}, "half to even, up"},
        {"*8.5 ", {" Y  "}, "half to even, down"},
        {"A *abc B", {"A    B"}, "no number selects entry 0"},
        {"*0 ", {"   "}, "entry 0 is empty"},
        {"* ", {"   "}, "empty token"},
        {"**10 ", {"   "}, "a second star belongs to the token"},
        {"*", {"  "}, "a lone star"},
        {"", {" "}, "an empty item becomes one space"},
        {"*10E ", {"   "}, "an exponent letter without digits gives 0"},
        {"*10th ", {" JOHN DOE  "}, "letters after the number"},
        {"*53 ", {"   "}, "past the table reads as entry 0"},
        {"*-1 ", {"   "}, "below the table reads as entry 0"},
        {"*99 ", {"   "}, "far past the table reads as entry 0"},
        {"Hello, *10 here", {"Hello", " JOHN DOE  here"}, "a comma splits the item"},
        {"   *11", {" AUSTIN "}, "leading blanks are not part of the item"},
    };
    Node node;
    node.configure_own_paths();
    // All other entries are empty, so a wrong choice shows as blanks. *7.5 and *8.5 must both land
    // on 8, because 7 and 9 would give nothing.
    node.write("DOOR.SYS",
               sparse_drop_file({{4, "1"}, {8, "Y"}, {10, "JOHN DOE"}, {11, "AUSTIN"}}));
    std::vector<std::string> template_lines;
    std::vector<std::string> expected;
    for (const ExpansionRow& row : rows) {
        template_lines.push_back(row.item);
        // The lines of all items are put end to end, as they lie in FINAL.TXT.
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    }
    node.write("TEMPLATE.TXT", crlf_lines(template_lines));

    const ProgramResult result = node.run_door({"TEMPLATE.TXT"}, comspec_that_does_nothing);

    ASSERT_EQ(result.exit_status, 0);
    const std::vector<std::string> written = split_crlf(node.read("FINAL.TXT").value_or(""));
    // Must stop the test on a mismatch, since the loop below indexes the written lines by the
    // expected count.
    ASSERT_EQ(written.size(), expected.size());
    // Counts lines and not items; the two drift apart after "Hello, *10 here", which gives two
    // lines.
    std::size_t line = 0;
    for (const ExpansionRow& row : rows) {
        for (const std::string& expected_line : row.lines) {
            EXPECT_EQ(written[line], expected_line) << "item \"" << row.item << "\": " << row.rule;
            ++line;
        }
    }
}

TEST(DoorTemplate, EmptyTemplateGivesEmptyFinalTextAndTheCommandsStillRun) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("EMPTY.TXT", "");
    const ProgramResult result = node.run_door({"EMPTY.TXT"});
    ASSERT_EQ(result.exit_status, 0);
    const std::vector<ShellCall> calls = read_shell_log(node.log);
    ASSERT_EQ(calls.size(), 7u);
    // Index 3 is READ<FINAL.TXT, the command that uses the file. The file must exist and be empty,
    // which is not the same as missing.
    ASSERT_TRUE(calls[3].final_text.has_value());
    EXPECT_EQ(*calls[3].final_text, "");
}

// Single precision values near 3.5 lie about 0.00000024 apart, so 3.4999999 is stored as 3.5 and
// goes to the even entry 4. Rounded straight from 64 bits it would give 3.
TEST(DoorTemplate, TokensAreHeldAsSinglePrecisionRealsBeforeTheyAreRounded) {
    // Each of these numbers lies nearer a halfway value in single precision
    // than the 64-bit result does, so rounding that skipped the single
    // precision step would pick the neighbouring entry.
    const std::vector<ExpansionRow> rows = {
        {"*3.4999999 ", {" LINE4  "}, "3.5 in single precision, then to the even 4"},
        {"*9.4999999 ", {" LINE10  "}, "9.5, then to the even 10"},
        {"*52.5000001 ", {" LINE52  "}, "52.5, then to the even 52, not past the table"},
        {"*2.5 ", {" LINE2  "}, "an exact half goes to the even entry"},
        {"*-32768.5 ", {"   "}, "rounds to -32768: inside 16 bits, outside the table"},
    };
    Node node;
    // Entry n holds LINEn here, so the output names the entry that was picked.
    node.configure_own_paths();
    node.write_drop_file();
    std::vector<std::string> template_lines;
    for (const ExpansionRow& row : rows) {
        template_lines.push_back(row.item);
    }
    node.write("TEMPLATE.TXT", crlf_lines(template_lines));

    const ProgramResult result = node.run_door({"TEMPLATE.TXT"}, comspec_that_does_nothing);

    ASSERT_EQ(result.exit_status, 0);
    const std::vector<std::string> written = split_crlf(node.read("FINAL.TXT").value_or(""));
    ASSERT_EQ(written.size(), rows.size());
    for (std::size_t line = 0; line < rows.size(); ++line) {
        // One line per item in this table, so the item's index is also the line's.
        EXPECT_EQ(written[line], rows[line].lines[0])
            << "item \"" << rows[line].item << "\": " << rows[line].rule;
    }
}

struct TemplateFileCase {
    const char* rule;
    std::string template_bytes;
    std::string final_text;
};

TEST(DoorTemplate, TemplateFilesFromOtherSystemsExpandItemByItem) {
    // 300 bytes, split after 255: the first line takes the 200 a's, the blank and 54 b's, the
    // second the other 45 b's.
    const std::string long_line = std::string(200, 'a') + " " + std::string(99, 'b');
    // The two kinds of line end differ for blank lines: an empty CR LF line is an item and comes
    // out as one space, while an empty LF line gives no item. Whichever kind comes in, the output
    // has CR LF.
    const std::vector<TemplateFileCase> cases = {
        {"a Ctrl-Z after the last line end is not copied", "Hi *10\r\n\x1a", "Hi  JOHN DOE \r\n"},
        {"a blank CR LF line gives one space", "A\r\n\r\nB\r\n", "A\r\n \r\nB\r\n"},
        {"a line of blanks gives one space", "   \r\n", " \r\n"},
        {"LF line ends", "A\nB *10\n", "A\r\nB  JOHN DOE \r\n"},
        {"an LF-only blank line gives no item", "A\n\nB\n", "A\r\nB\r\n"},
        {"blanks and tabs at the end stay", "Hi \t \r\n", "Hi \t \r\n"},
        {"a 300-byte line gives two lines", long_line + "\r\n",
         long_line.substr(0, 255) + "\r\n" + long_line.substr(255) + "\r\n"},
        {"a quoted line keeps its comma", "\"Hello, *10\"\r\n", "Hello,  JOHN DOE \r\n"},
    };
    for (const TemplateFileCase& test : cases) {
        SCOPED_TRACE(test.rule);
        // A new node for each case, so a FINAL.TXT left by the case before cannot pass for this
        // one's.
        Node node;
        node.configure_own_paths();
        node.write_drop_file({{10, "JOHN DOE"}});
        node.write("T.TXT", test.template_bytes);
        const ProgramResult result = node.run_door({"T.TXT"}, comspec_that_does_nothing);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(node.read("FINAL.TXT").value_or("<none>"), test.final_text);
    }
}

struct DropFileCase {
    const char* name;
    std::string drop_file_name;
    std::string drop_file;
    std::string item;  // the template's one line
    std::string expected;
};

// Each line names its own number, so an entry in the output tells which line of the drop file
// filled it. If a number is listed twice in the replacements, the later one wins.
std::string numbered_lines(const std::vector<std::pair<int, std::string>>& replaced,
                           const char* line_end) {
    std::string bytes;
    for (int line = 1; line <= 52; ++line) {
        std::string text = "LINE" + std::to_string(line);
        for (const auto& [number, replacement] : replaced) {
            if (number == line) {
                text = replacement;
            }
        }
        bytes += text + line_end;
    }
    return bytes;
}

TEST(DoorDropFile, ItemsAreReadAsTheFileServicesSplitThem) {
    const std::string long_line = std::string(255, 'A') + std::string(45, 'B');
    const std::vector<DropFileCase> cases = {
        {"a comma splits line 11, entry 52 holds line 51", "DOOR.SYS",
         numbered_lines({{11, "AUSTIN,TX"}}, "\r\n"), "*11 *12 *13 *52 ",
         " AUSTIN   TX   LINE12   LINE51  "},
        {"a quoted line keeps its comma", "DOOR.SYS",
         numbered_lines({{1, "\"DOE, JOHN\""}}, "\r\n"), "*1 *2 ", " DOE, JOHN   LINE2  "},
        {"a 300-byte line fills two entries", "DOOR.SYS", numbered_lines({{5, long_line}}, "\r\n"),
         "*5 *6 *7 ", " " + std::string(255, 'A') + "   " + std::string(45, 'B') + "   LINE6  "},
        {"LF line ends and a lower-case name", "door.sys", numbered_lines({{10, "JOHN DOE"}}, "\n"),
         "*10 *52 ", " JOHN DOE   LINE52  "},
        {"CP437 bytes pass unchanged", "DOOR.SYS",
         numbered_lines({{10, "J\x94RG M\x81LLER"}}, "\r\n"), "*10 ", " J\x94RG M\x81LLER  "},
        {"leading blanks dropped, trailing kept", "DOOR.SYS",
         numbered_lines({{9, "  X  "}, {10, "   "}}, "\r\n"), "[*9 ][*10 ]", "[ X    ][   ]"},
        {"a 60-line file loads its first 52", "DOOR.SYS",
         numbered_lines({}, "\r\n") + "LINE53\r\nLINE54\r\n", "*52 *53 ", " LINE52     "},
    };
    for (const DropFileCase& test : cases) {
        SCOPED_TRACE(test.name);
        Node node;
        node.configure_own_paths();
        // The name is part of the case: a lower-case door.sys has to be found as well.
        node.write(test.drop_file_name, test.drop_file);
        node.write("T.TXT", test.item + "\r\n");
        const ProgramResult result = node.run_door({"T.TXT"}, comspec_that_does_nothing);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(node.read("FINAL.TXT").value_or("<none>"), test.expected + "\r\n");
    }
}

TEST(DoorDropFile, DropFilesWrittenByRealBbsSoftwareLoad) {
    struct RealFile {
        const char* file;
        const char* saved_as;
        std::string expected;
    };
    // The two samples differ in line ends and in the case of the file name, yet must give the same
    // three entries.
    const std::vector<RealFile> files = {
        // Line 11 "Austin, TX" splits: entry 12 is the rest, entry 13 line 12.
        {"enigma-crlf.DOOR.SYS", "DOOR.SYS", " JOHN DOE   Austin   TX  "},
        {"wwiv-lf.DOOR.SYS", "door.sys", " JOHN DOE   Austin   TX  "},
    };
    for (const RealFile& real : files) {
        SCOPED_TRACE(real.file);
        Node node;
        node.configure_own_paths();
        // The samples are found through the source directory, so the test does not depend on where
        // it is started.
        const std::optional<std::string> bytes =
            read_file(fs::path(KEVORTA_SOURCE_DIR) / "tests" / "door" / "data" / real.file);
        // Without the sample there is nothing to load, so the case stops here and not with a
        // puzzling difference in FINAL.TXT.
        ASSERT_TRUE(bytes.has_value());
        node.write(real.saved_as, *bytes);
        node.write("T.TXT", "*10 *11 *12 \r\n");
        const ProgramResult result = node.run_door({"T.TXT"}, comspec_that_does_nothing);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(node.read("FINAL.TXT").value_or("<none>"), real.expected + "\r\n");
    }
}

struct TemplateNameCase {
    const char* rule;
    std::vector<std::string> arguments;
    std::string file;  // where the template lies, below the node directory
};

TEST(DoorCommandLine, TemplateNameIsTheCommandLineAsADosName) {
    // Some files are stored in another case than the argument asks for, such as welcome.txt for
    // WELCOME.TXT, so the name must be matched without regard to case.
    const std::vector<TemplateNameCase> cases = {
        {"leading blanks dropped, case ignored", {"   WELCOME.TXT"}, "welcome.txt"},
        {"a CP437 byte in the name", {"GR\x9aSSE.TXT"}, "GR\x9aSSE.TXT"},
        {"a backslash separates directories", {"Tpl\\Hello.Txt"}, "TPL/HELLO.TXT"},
        {"trailing blanks as DOS ignores them", {"WELCOME.TXT  "}, "WELCOME.TXT"},
        {"arguments joined by one blank", {"MY", "TPL.TXT"}, "MY TPL.TXT"},
    };
    for (const TemplateNameCase& test : cases) {
        SCOPED_TRACE(test.rule);
        Node node;
        node.configure_own_paths();
        node.write_drop_file({{10, "JOHN DOE"}});
        // Needed for TPL/HELLO.TXT. For a plain name the parent is the node directory, which is
        // already there, and the call changes nothing.
        fs::create_directories((node.directory / test.file).parent_path());
        node.write(test.file, "Hi *10\r\n");
        const ProgramResult result = node.run_door(test.arguments, comspec_that_does_nothing);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(node.read("FINAL.TXT").value_or("<none>"), "Hi  JOHN DOE \r\n");
    }
}

struct CommandCase {
    const char* name;
    std::string configuration;
    std::vector<std::string> commands;
};

TEST(DoorCommands, TheSevenCommandsReachTheCommandProcessorExactly) {
    // The first configured value goes into the first two commands and the second into the last;
    // the four between them are fixed. Values are split at commas like other items. In "D:\A,B"
    // without quotes the second value is therefore B, and the line after it is not used.
    const std::vector<CommandCase> cases = {
        {"the setup's defaults",
         "C:\\SBPRO\\SBTALKER\r\nC:\\RA\\NODE1\r\n",
         {"Move Final.txt C:\\SBPRO\\SBTALKER", "CD C:\\SBPRO\\SBTALKER", "SBTALKER/DBLASTER",
          "READ<FINAL.TXT", "REMOVE", "DEL fINAL.TXT", "CD C:\\RA\\NODE1"}},
        {"blanks after the paths stay",
         "D:\\SPEECH\\  \r\nC:\\RA\\NODE1 \r\n",
         {"Move Final.txt D:\\SPEECH\\  ", "CD D:\\SPEECH\\  ", "SBTALKER/DBLASTER",
          "READ<FINAL.TXT", "REMOVE", "DEL fINAL.TXT", "CD C:\\RA\\NODE1 "}},
        {"empty paths",
         "\r\n\r\n",
         {"Move Final.txt ", "CD ", "SBTALKER/DBLASTER", "READ<FINAL.TXT", "REMOVE",
          "DEL fINAL.TXT", "CD "}},
        {"LF line ends read like CR LF",
         "C:\\SBPRO\\SBTALKER\nC:\\RA\\NODE1\n",
         {"Move Final.txt C:\\SBPRO\\SBTALKER", "CD C:\\SBPRO\\SBTALKER", "SBTALKER/DBLASTER",
          "READ<FINAL.TXT", "REMOVE", "DEL fINAL.TXT", "CD C:\\RA\\NODE1"}},
        {"a comma in a quoted path splits it",
         "\"D:\\A,B\"\r\nC:\\RA\\NODE1\r\n",
         {"Move Final.txt D:\\A,B", "CD D:\\A,B", "SBTALKER/DBLASTER", "READ<FINAL.TXT", "REMOVE",
          "DEL fINAL.TXT", "CD C:\\RA\\NODE1"}},
        {"spaces before a value are skipped, a tab is not",
         "  C:\\SB\r\n\tC:\\N\r\n",
         {"Move Final.txt C:\\SB", "CD C:\\SB", "SBTALKER/DBLASTER", "READ<FINAL.TXT", "REMOVE",
          "DEL fINAL.TXT", "CD \tC:\\N"}},
        {"nothing after the second value is read, not even its missing line end",
         "C:\\SB\r\nC:\\N,never read",
         {"Move Final.txt C:\\SB", "CD C:\\SB", "SBTALKER/DBLASTER", "READ<FINAL.TXT", "REMOVE",
          "DEL fINAL.TXT", "CD C:\\N"}},
        {"a third line is ignored",
         "C:\\SB\r\nC:\\N\r\nC:\\THIRD\r\n",
         {"Move Final.txt C:\\SB", "CD C:\\SB", "SBTALKER/DBLASTER", "READ<FINAL.TXT", "REMOVE",
          "DEL fINAL.TXT", "CD C:\\N"}},
        {"an unquoted comma: the rest is the door path",
         "D:\\A,B\r\nC:\\RA\\NODE1\r\n",
         {"Move Final.txt D:\\A", "CD D:\\A", "SBTALKER/DBLASTER", "READ<FINAL.TXT", "REMOVE",
          "DEL fINAL.TXT", "CD B"}},
    };
    for (const CommandCase& test : cases) {
        SCOPED_TRACE(test.name);
        Node node;
        node.write("KE-VORTA.CFG", test.configuration);
        node.write_drop_file();
        node.write("T.TXT", "Hello\r\n");
        const ProgramResult result = node.run_door({"T.TXT"});
        EXPECT_EQ(result.exit_status, 0);
        const std::vector<ShellCall> calls = read_shell_log(node.log);
        // Compares the whole list, so a missing, extra or misplaced command fails along with a
        // wrong character.
        EXPECT_EQ(command_texts(calls), test.commands);
        for (const ShellCall& call : calls) {
            // Stops before the indexing below if the call has another shape. The three arguments
            // are the shell's own path, /C and the command as a single string, so blanks inside it
            // do not split it.
            ASSERT_EQ(call.arguments.size(), 3u);
            EXPECT_EQ(call.arguments[0], recording_shell_program().string());
            EXPECT_EQ(call.arguments[1], "/C");
        }
    }
}

TEST(DoorCommands, FinalTextIsMovedReadInTheSpeechDirectoryAndDeleted) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file({{10, "JOHN DOE"}});
    node.write("T.TXT", "Caller *10 on line\r\n");
    const ProgramResult result = node.run_door({"T.TXT"});
    ASSERT_EQ(result.exit_status, 0);
    const std::vector<ShellCall> calls = read_shell_log(node.log);
    // The checks below use fixed positions: 0 is the move, 3 is READ and 6 is the last CD.
    ASSERT_EQ(calls.size(), 7u);
    // The directory each command ran in is the door's after the command
    // before it: the door adopts what CD reported.
    const std::vector<std::string> expected_directories = {
        node.directory.string(), node.directory.string(), node.speech.string(),
        node.speech.string(),    node.speech.string(),    node.speech.string(),
        node.speech.string()};
    // CD is the second command and still starts in the node directory; its effect is first seen by
    // the third. The last CD's effect is not seen here, as no command follows it.
    for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(calls[index].working_directory, expected_directories[index])
            << "command " << index + 1;
        EXPECT_TRUE(calls[index].directory_report);
        // One report file serves the whole run, in the runtime directory.
        EXPECT_EQ(calls[index].report_file, calls[0].report_file) << "command " << index + 1;
    }
    EXPECT_EQ(fs::path(calls[0].report_file).parent_path(), node.runtime);
    ASSERT_TRUE(calls[3].final_text.has_value());
    // The text as READ found it, recorded during the run because a later command deletes the file.
    EXPECT_EQ(*calls[3].final_text, "Caller  JOHN DOE  on line\r\n");
    EXPECT_FALSE(fs::exists(node.speech / "FINAL.TXT"));
    // Gone from both places: the move took it from the node directory and DEL from the speech
    // directory.
    EXPECT_FALSE(fs::exists(node.directory / "FINAL.TXT"));
    EXPECT_FALSE(fs::exists(node.speech / "KE-VORTA.LCK")) << "nothing in the speech directory";
    EXPECT_TRUE(fs::is_empty(node.runtime)) << "the node lock and report files are gone";
}

TEST(DoorCommands, DirectoryStaysWhenTheCommandProcessorReportsNone) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("T.TXT", "Hello\r\n");
    const ProgramResult result = node.run_door({"T.TXT"}, {{"KVTEST_NO_CWD_REPORT", "1"}});
    ASSERT_EQ(result.exit_status, 0);
    const std::vector<ShellCall> calls = read_shell_log(node.log);
    ASSERT_EQ(calls.size(), 7u);
    // With no report the door keeps its directory, so even the commands after the first CD start
    // in the node directory.
    for (const ShellCall& call : calls) {
        EXPECT_EQ(call.working_directory, node.directory.string());
    }
}

TEST(DoorCommands, ChildGetsOnlyItsThreeDescriptorsAndNeverTheDoorsInput) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("T.TXT", "Hello\r\n");
    // The options are put together by hand here because this test has to give the door some input
    // of its own.
    ProgramOptions run = door_run_options();
    run.arguments = {door_program().string(), "T.TXT"};
    run.working_directory = node.directory;
    run.environment = node.environment();
    run.standard_input = "the caller's keystrokes\r\n";
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.exit_status, 0);
    const std::vector<ShellCall> calls = read_shell_log(node.log);
    ASSERT_EQ(calls.size(), 7u);
    for (const ShellCall& call : calls) {
        // The door has keystrokes waiting, but its commands get the null device and cannot take
        // them.
        EXPECT_EQ(call.standard_input, "null");
        EXPECT_EQ(call.standard_output, "pipe");
        // The exact list matters: a descriptor that leaked from the door, such as a lock or report
        // file, would appear as a further number.
        EXPECT_EQ(call.descriptors, "0,1,2");
    }
}

TEST(DoorCommands, AllSevenRunWhateverEachExitsWithAndTheFirstFailureIsTheStatus) {
    // Each row: the commands that fail (by their text, '|' between) and the
    // door's status: 100 + the number of the first that failed.
    const struct {
        const char* failing;
        int exit_status;
    } cases[] = {
        {"", 0},
        {"Move Final.txt SPEECH", 101},
        {"CD SPEECH", 102},
        {"SBTALKER/DBLASTER", 103},
        {"READ<FINAL.TXT", 104},
        {"REMOVE", 105},
        {"DEL fINAL.TXT", 106},
        {"CD NODE1", 107},
        {"REMOVE|SBTALKER/DBLASTER|CD NODE1", 103},
    };
    for (const auto& row : cases) {
        Node node;
        // Relative names keep the command texts the same in every run, so the table can name them.
        node.configure("SPEECH", "NODE1");
        fs::create_directory(node.directory / "SPEECH");
        // NODE1 lies inside SPEECH because the last CD starts from there, after the first one has
        // moved the door.
        fs::create_directory(node.directory / "SPEECH" / "NODE1");
        node.write_drop_file();
        node.write("T.TXT", "Hello\r\n");
        const ProgramResult result =
            node.run_door({"T.TXT"}, {{"KVTEST_FAIL_COMMANDS", row.failing}});
        // The last row fails commands 5, 3 and 7, listed in that order. The status is 103, from
        // the earliest to run and not the first named.
        EXPECT_EQ(result.exit_status, row.exit_status) << row.failing;
        // A failed command must not keep the later ones from running.
        EXPECT_EQ(command_texts(read_shell_log(node.log)).size(), 7u) << row.failing;
        // The farewell and the screen are those of a door whose commands
        // all did their job.
        const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
        ASSERT_TRUE(screen.has_value()) << row.failing;
        EXPECT_EQ(screen->row_text(1), " Returning to BBS....") << row.failing;
        EXPECT_EQ(screen->row_text(2), "") << row.failing;
    }
    // Any non-zero status counts, not only 1.
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("T.TXT", "Hello\r\n");
    // All commands exit with 3, and the result is still 101: the status tells which command failed
    // first, not what it returned.
    EXPECT_EQ(node.run_door({"T.TXT"}, {{"KVTEST_EXIT_STATUS", "3"}}).exit_status, 101);
    EXPECT_EQ(read_shell_log(node.log).size(), 7u);
}

TEST(DoorCommands, DoorWaitsForTheCommandProcessorNotForAResidentProgram) {
    // The resident program keeps the output pipe open until REMOVE ends it:
    // a door that waited for the pipe to close would only see REMOVE after
    // the resident program had given up.
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("T.TXT", "Hello\r\n");
    const ProgramResult result = node.run_door({"T.TXT"}, {{"KVTEST_RESIDENT", "1"}});
    ASSERT_EQ(result.exit_status, 0);
    const std::vector<ShellCall> calls = read_shell_log(node.log);
    // Checked before the fifth call is looked at below.
    ASSERT_EQ(calls.size(), 7u);
    // Index 4 is REMOVE. The resident program was still running then, so the door had moved on
    // without waiting for its pipe to close.
    EXPECT_EQ(calls[4].resident, "alive");
}

TEST(DoorCommands, WhatAResidentProgramWritesLaterIsDrawnWithTheNextCommand) {
    // The resident program left by SBTALKER writes while READ runs; the door
    // then stops at REMOVE (the command processor is gone), and its screen
    // shows what it had drawn.
    Node node;
    // READ is the last command that finds the shell, so the door stops at the fifth, and the late
    // text must have been drawn before that.
    const ProgramResult result = run_door_until_the_command_processor_vanishes(
        node, "READ<FINAL.TXT",
        {{"KVTEST_RESIDENT", "1"}, {"KVTEST_RESIDENT_LATE_OUTPUT", "LATE WORD\r\n"}});
    EXPECT_EQ(result.exit_status, 53);
    // Move, CD, SBTALKER and READ; REMOVE could not be started and left no entry.
    ASSERT_EQ(read_shell_log(node.log).size(), 4u);
    const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
    ASSERT_TRUE(screen.has_value());
    // Row 8 is the first row below the door's opening screen.
    EXPECT_EQ(screen->row_text(8), "LATE WORD");
}

TEST(DoorCommands, InterruptAndQuitDuringACommandDoNotStopTheDoor) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("T.TXT", "Hello\r\n");
    const ProgramResult result =
        node.run_door({"T.TXT"}, {{"KVTEST_SIGNAL_COMMAND", "READ<FINAL.TXT"}});
    EXPECT_EQ(result.exit_status, 0);
    // The count shows that the three commands after READ still ran, and the farewell below shows
    // that the door ended in its normal way.
    EXPECT_EQ(read_shell_log(node.log).size(), 7u);
    const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->row_text(1), " Returning to BBS....");
}

TEST(DoorScreen, FarewellIsTheOnlyLineLeftInWhiteWithTheCursorBelowIt) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file();
    node.write("T.TXT", "Hello\r\n");
    // REMOVE is made to print something so that the test can show the farewell screen clears it
    // away.
    const ProgramResult result = node.run_door(
        {"T.TXT"}, {{"KVTEST_OUTPUT_COMMAND", "REMOVE"}, {"KVTEST_OUTPUT", "driver unloaded\r\n"}});
    ASSERT_EQ(result.exit_status, 0);
    // The screen is found in the dump; nothing of it goes to redirected standard output.
    EXPECT_EQ(result.standard_output, "");
    const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->row_text(1), " Returning to BBS....");
    for (int row = 2; row <= screen->rows; ++row) {
        EXPECT_EQ(screen->row_text(row), "") << "row " << row;
    }
    for (int column = 1; column <= screen->columns; ++column) {
        // The farewell is 21 characters long with its leading blank. Those cells are bright white,
        // 0x0F, and the rest of the row keeps the normal 0x07.
        EXPECT_EQ(screen->attribute(1, column), column <= 21 ? 0x0F : 0x07) << "column " << column;
        EXPECT_EQ(screen->attribute(2, column), 0x07) << "column " << column;
    }
    EXPECT_EQ(screen->cursor_row, 2);
    EXPECT_EQ(screen->cursor_column, 1);
}

TEST(DoorScreen, ChildOutputShowsBelowTheFirstScreenAndTheCursorComesBack) {
    // The command processor writes two lines during SBTALKER, then vanishes,
    // so the next command fails and the report shows where the door's own
    // output goes next: after the first screen (row 8), not after the
    // child's lines (row 10).
    Node node;
    // One line goes to standard output and one to standard error, so both streams are covered.
    const ProgramResult result = run_door_until_the_command_processor_vanishes(
        node, "SBTALKER/DBLASTER",
        {{"KVTEST_OUTPUT_COMMAND", "SBTALKER/DBLASTER"},
         {"KVTEST_OUTPUT", "ONE\r\n"},
         {"KVTEST_ERROR_OUTPUT", "TWO\r\n"}});
    EXPECT_EQ(result.exit_status, 53);
    // Move, CD and SBTALKER; the fourth command finds no shell and raises error 53.
    EXPECT_EQ(read_shell_log(node.log).size(), 3u);
    const std::optional<ScreenDump> screen = try_read_screen_dump(node.dump);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->row_text(1), "Ke-Vorta Version 2:");
    EXPECT_EQ(screen->row_text(8), "ONE");
    // The report stands on row 9 in place of the child's second line, because the cursor went back
    // to where the door had left it. Only the start of the text is compared, so the number after
    // pgm-ctr may change.
    EXPECT_EQ(screen->row_text(9).rfind("Error 53  at pgm-ctr: ", 0), 0u) << screen->row_text(9);
    EXPECT_EQ(screen->row_text(10), "");
    EXPECT_EQ(screen->row_text(11), "");
}

}  // namespace
}  // namespace kevorta::testing
