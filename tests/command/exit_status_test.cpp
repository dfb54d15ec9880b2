// kvcommand's exit status says whether its command did its job, and its log
// holds the command line and every error message it printed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/command/kvcommand_fixture.h"

namespace kevorta::command::testing {
namespace {

// Runs a table of command lines and compares the exit status with both the printed error and the
// log that KEVORTA_LOG names. A failing row must show its message in both places and have its
// status logged; a successful row must exit with 0 and log no status. The log is read in binary
// through whole_file, which gives an empty string for a file that cannot be opened, so a log that
// was not written fails the checks on its content.
std::string whole_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(ExitStatus, IsZeroOnlyWhenTheCommandDidItsJobAndEveryMessageIsLogged) {
    // Each row: the line, whether it fails, the message it prints (and logs).
    const struct {
        const char* line;
        bool fails;
        const char* message;
    } cases[] = {
        {"ECHO hello", false, ""},
        {"MOVE A.TXT SUB", false, ""},
        {"CD SUB", false, ""},
        {"CD NOSUCH", true, "Invalid directory"},
        {"MOVE A.TXT SUB EXTRA", true, "Too many parameters - EXTRA"},
        {"MOVE NOSUCH.TXT SUB", true, "File not found"},
        {"DEL NOSUCH.TXT", true, "File not found"},
        {"NOSUCHPROGRAM", true, "Bad command or file name"},
        {"ECHO x <NOSUCH.TXT", true, "File not found"},
        {"ECHO x >NOSUCH\\OUT.TXT", true, "Path not found"},
    };
    // Every row gets a new tree, because MOVE A.TXT SUB would otherwise take the file away from
    // later rows.
    for (const auto& row : cases) {
        CommandTree tree;
        tree.write("A.TXT", "a\r\n");
        tree.make_directory("SUB");
        const fs::path log = tree.path("events.log");
        RunOptions options;
        options.arguments = {"/C", row.line};
        options.environment = {{"KEVORTA_LOG", log.string()}};
        const RunResult result = run_kvcommand(tree, options);
        const std::string lines = whole_file(log);

        if (row.fails) {
            EXPECT_NE(result.status, 0) << row.line;
            EXPECT_NE(result.error_output.find(row.message), std::string::npos)
                << row.line << ": " << result.error_output;
            // The "] " before and the newline after pin the message as the complete end of a log
            // line, where the check on the error output accepts it anywhere.
            EXPECT_NE(lines.find("] " + std::string(row.message) + "\n"), std::string::npos)
                << row.line << "\n"
                << lines;
            // The logged number must be the one the process really returned, so status 1 needs "]
            // exit status 1".
            EXPECT_NE(lines.find("] exit status " + std::to_string(result.status) + "\n"),
                      std::string::npos)
                << row.line << "\n"
                << lines;
        } else {
            EXPECT_EQ(result.status, 0) << row.line << ": " << result.error_output;
            EXPECT_EQ(lines.find("exit status"), std::string::npos) << row.line << "\n" << lines;
        }
        EXPECT_NE(lines.find(" kvcommand["), std::string::npos) << lines;
        // The command line must be logged as it was given, redirections included, whether or not
        // it succeeded.
        EXPECT_NE(lines.find("] /C " + std::string(row.line) + "\n"), std::string::npos)
            << row.line << "\n"
            << lines;
    }
}

}  // namespace
}  // namespace kevorta::command::testing
