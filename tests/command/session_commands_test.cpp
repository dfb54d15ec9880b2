// How kvcommand is started, its interactive mode, and ECHO, SET, PATH and
// EXIT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvcommand_fixture.h"

namespace kevorta::command::testing {
namespace {

// What follows /C is joined with single blanks, so "ECHO", "several", "arguments" prints "several
// arguments". The switch works in either case, after another switch, or glued to the command. With
// nothing after it, the run prints nothing and still ends with status 0.
TEST(Invocation, TheTextAfterSlashCIsOneCommandLine) {
    CommandTree tree;
    tree.make_directory("a");
    struct Row {
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::vector<Row> rows = {
        {{"/C", "ECHO one argument"}, "one argument\r\n"},
        {{"/c", "ECHO", "several", "arguments"}, "several arguments\r\n"},
        {{"/E:1024", "/C", "ECHO", "after", "a DOS switch"}, "after a DOS switch\r\n"},
        {{"/CECHO glued"}, "glued\r\n"},
        {{"/C"}, ""},
    };
    for (const Row& row : rows) {
        RunOptions options;
        options.arguments = row.arguments;
        options.directory = "a";
        const RunResult result = run_kvcommand(tree, options);
        EXPECT_EQ(result.status, 0) << row.arguments.back();
        EXPECT_EQ(result.output, row.output) << row.arguments.back();
        EXPECT_EQ(fs::path(result.reported_directory), tree.path("a"));
    }
}

TEST(Invocation, WithoutArgumentsReadsLinesUntilExit) {
    CommandTree tree;
    tree.make_directory("ra/node1");
    RunOptions options;
    options.directory = "ra";
    options.input = "cd node1\r\nECHO here\nECHO OFF\nECHO quiet\nEXIT\nECHO never\n";
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0);
    // The prompt for C:\RA comes first, then, after the cd, the prompt for NODE1 and "here". One
    // more prompt is out before ECHO OFF is read, so "quiet" follows it directly and no prompt
    // precedes EXIT. The first input line ends in CR LF and the others in LF, so both line ends
    // are covered.
    EXPECT_EQ(result.output, "C:\\RA>C:\\RA\\NODE1>here\r\nC:\\RA\\NODE1>quiet\r\n");
    EXPECT_EQ(fs::path(result.reported_directory), tree.path("ra/node1"));
}

TEST(Invocation, InteractiveModeEndsAtTheEndOfInputWithTheLastStatus) {
    CommandTree tree;
    RunOptions options;
    options.input = "ECHO x\nCD C:\\NOPE";  // the last line has no line end
    const RunResult result = run_kvcommand(tree, options);
    // No EXIT is read here, so the status is the one the failed CD left behind, not the 0 of the
    // ECHO before it.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.error_output, "Invalid directory\r\n");
    EXPECT_TRUE(result.directory_reported);
}

TEST(Echo, PrintsItsTextAsDosDoes) {
    CommandTree tree;
    // The rows share one tree and run in order, as the two redirections build up one file: >
    // creates it and >> appends to it under a name in another case. One blank after ECHO is the
    // separator; further ones are text.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"ECHO hello", "hello\r\n"},
        {"echo  two  blanks", " two  blanks\r\n"},
        {"ECHO.", "\r\n"},
        {"ECHO.text", "text\r\n"},
        {"ECHO", "ECHO is on\r\n"},
        {"@ECHO off", ""},
        {"ECHO hi>OUT.TXT", ""},
        {"ECHO more >> out.txt", ""},
        {"ECHO $(id) `id` ; && x", "$(id) `id` ; && x\r\n"},
    };
    for (const auto& [line, output] : rows) {
        const RunResult result = run_line(tree, line);
        EXPECT_EQ(result.status, 0) << line;
        EXPECT_EQ(result.output, output) << line;
    }
    // The blank before >> belongs to the text, hence the one after "more".
    EXPECT_EQ(tree.read("OUT.TXT"), "hi\r\nmore \r\n");
}

TEST(Set, ChangesTheEnvironmentProgramsAndCommandsSee) {
    CommandTree tree;
    RunOptions options;
    options.input = "set greeting=Hello there\nSET\nPATH C:\\BIN\nPATH\nSET GREETING=\nSET\n";
    options.environment = {{"ORIGINAL", "kept"}};
    const RunResult result = run_kvcommand(tree, options);
    EXPECT_EQ(result.status, 0);
    const std::string& out = result.output;
    const std::size_t first_listing = out.find("GREETING=Hello there\r\n");
    ASSERT_NE(first_listing, std::string::npos);
    EXPECT_NE(out.find("ORIGINAL=kept\r\n"), std::string::npos);
    EXPECT_NE(out.find("PATH=C:\\BIN\r\n"), std::string::npos);
    // The first SET lists the variable once; a second hit would mean that SET GREETING= had not
    // removed it before the last listing.
    EXPECT_EQ(out.find("GREETING=", first_listing + 1), std::string::npos);
    EXPECT_EQ(out.find("KEVORTA_CWD_FILE"), std::string::npos);  // ours alone

    const RunResult bad = run_line(tree, "SET NOEQUALS");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.error_output, "Syntax error\r\n");
}

TEST(SyntaxErrors, RunNothing) {
    CommandTree tree;
    for (const std::string line : {"ECHO a || ECHO b >made.txt", "ECHO x >", "| ECHO y"}) {
        const RunResult result = run_line(tree, line);
        EXPECT_EQ(result.status, 1) << line;
        EXPECT_EQ(result.error_output, "Syntax error\r\n") << line;
        EXPECT_EQ(result.output, "") << line;
    }
    // The file would exist if the right half of the faulty pipeline had been started before the
    // error was found.
    EXPECT_FALSE(tree.exists("made.txt"));
}

}  // namespace
}  // namespace kevorta::command::testing
