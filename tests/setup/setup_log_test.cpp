// What the setup leaves in the log: the two paths it wrote, and a fatal
// error in words.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/program_run.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// Runs the setup to its end with the console set to "none" and its answers fed on standard input,
// one line for each question. KE-VORTA.CFG belongs to the working directory, so `directory`
// decides where it lands; the tests keep the log outside it.
ProgramResult run_setup(const fs::path& directory, const fs::path& log, const std::string& input) {
    ProgramOptions options;
    options.arguments = {built_program("ke-vorta-setup").string()};
    options.environment = {{"KEVORTA_CONSOLE", "none"}, {"KEVORTA_LOG", log.string()}};
    options.working_directory = directory;
    options.standard_input = input;
    return run_program(options);
}

// The start of a log line, to which a test adds the message it looks for. regex_search matches
// anywhere in the text, so (^|\n) is what ties the time stamp to the start of a line.
const std::string setup_line =
    R"((^|\n)\d{4}-\d\d-\d\dT[0-9:.]+[+-]\d\d:\d\d ke-vorta-setup\[\d+\] \[[^\]]+\] )";

TEST(SetupLog, NamesBothPathsItWrote) {
    const TemporaryDirectory scratch("ke-vorta-setup-log");
    const fs::path node = scratch.path() / "node";
    fs::create_directory(node);
    const fs::path log = scratch.path() / "events.log";
    const ProgramResult result = run_setup(node, log, "D:\\Speech\n/srv/bbs/node2\n");
    const std::string lines = read_file(log).value_or("<no log>");
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(std::regex_search(
        lines,
        std::regex(
            setup_line +
            R"(wrote KE-VORTA\.CFG: speech package path "D:\\Speech", door path "/srv/bbs/node2"\n)")))
        << lines;
    // Searched for on its own, so other lines may stand between this one and the line about the
    // file.
    EXPECT_TRUE(std::regex_search(lines, std::regex(setup_line + "ended, exit status 0\n")))
        << lines;
}

TEST(SetupLog, AFileItCannotWriteIsAPlainSentence) {
    const TemporaryDirectory scratch("ke-vorta-setup-log");
    const fs::path node = scratch.path() / "node";
    // A directory where the file should be: refused even for root.
    fs::create_directories(node / "KE-VORTA.CFG");
    const fs::path log = scratch.path() / "events.log";
    const ProgramResult result = run_setup(node, log, "\n\n");
    const std::string lines = read_file(log).value_or("<no log>");
    EXPECT_EQ(result.exit_status, 75);
    EXPECT_TRUE(std::regex_search(
        lines,
        std::regex(
            setup_line +
            R"(Error 75  at pgm-ctr: \d+ \(setup/[a-z_]+\.cpp:\d+\): KE-VORTA\.CFG: access denied in .*/node\n)")))
        << lines;
}

}  // namespace
}  // namespace kevorta::testing
