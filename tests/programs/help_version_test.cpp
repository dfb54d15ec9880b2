// --help and --version of every program we ship: short text on standard
// output, nothing on standard error, status 0; and for the door and the
// setup only when the whole command line is that one word.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/program_run.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

struct Shipped {
    const char* name;
    const char* path;  // under the build's bin/
};

constexpr Shipped shipped[] = {
    {"ke-vorta", "ke-vorta"},        {"ke-vorta-setup", "ke-vorta-setup"},
    {"kvcommand", "kvcommand"},      {"ke-vorta-logon", "ke-vorta-logon"},
    {"SBTALKER", "speech/SBTALKER"}, {"READ", "speech/READ"},
    {"REMOVE", "speech/REMOVE"},
};

ProgramResult run_in(const fs::path& directory, const fs::path& program,
                     const std::vector<std::string>& arguments) {
    ProgramOptions options;
    options.arguments.push_back(program.string());
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.working_directory = directory;
    // No console, no speech driver, no log file: the answer needs none.
    options.environment = {{"KEVORTA_CONSOLE", "none"},
                           {"KEVORTA_RUNTIME_DIR", (directory / "runtime").string()},
                           {"XDG_RUNTIME_DIR", directory.string()}};
    options.unset_environment = {"KEVORTA_LOG", "COMSPEC"};
    return run_program(options);
}

TEST(HelpAndVersion, EveryProgramAnswersBothOnStandardOutput) {
    for (const Shipped& program : shipped) {
        const TemporaryDirectory directory("ke-vorta-help-test");
        const fs::path path = fs::path(KEVORTA_BINARY_DIR) / "bin" / program.path;

        const ProgramResult help = run_in(directory.path(), path, {"--help"});
        EXPECT_EQ(help.exit_status, 0) << program.name << " --help\n" << help.standard_error;
        EXPECT_EQ(help.standard_output.rfind(std::string("usage: ") + program.name, 0), 0u)
            << program.name << " --help wrote:\n"
            << help.standard_output;
        EXPECT_LE(std::count(help.standard_output.begin(), help.standard_output.end(), '\n'), 12)
            << program.name << ": the usage is meant to be short";
        EXPECT_EQ(help.standard_error, "") << program.name;

        const ProgramResult version = run_in(directory.path(), path, {"--version"});
        EXPECT_EQ(version.exit_status, 0) << program.name << " --version\n"
                                          << version.standard_error;
        EXPECT_EQ(version.standard_output,
                  std::string(program.name) + " " + KEVORTA_PROJECT_VERSION + "\n");
        EXPECT_EQ(version.standard_error, "") << program.name;

        // Answering wrote nothing into the directory it ran in.
        EXPECT_TRUE(fs::is_empty(directory.path())) << program.name << " left files behind";
    }
}

TEST(HelpAndVersion, TheDoorAndTheSetupTakeTheWordsAmongOthersAsTheirInput) {
    // The door takes its whole command line as the template's name: with
    // more than the one word it is a template (here a missing one, 53 at the
    // configuration, which is read first); the setup runs its dialog.
    const TemporaryDirectory door_directory("ke-vorta-help-test");
    const ProgramResult door =
        run_in(door_directory.path(), fs::path(KEVORTA_BINARY_DIR) / "bin" / "ke-vorta",
               {"--help", "WELCOME.TXT"});
    EXPECT_EQ(door.exit_status, 53);
    EXPECT_EQ(door.standard_output.find("usage:"), std::string::npos) << door.standard_output;

    const TemporaryDirectory setup_directory("ke-vorta-help-test");
    const ProgramResult setup =
        run_in(setup_directory.path(), fs::path(KEVORTA_BINARY_DIR) / "bin" / "ke-vorta-setup",
               {"--version", "x"});
    EXPECT_EQ(setup.standard_output.find(std::string("ke-vorta-setup ") + KEVORTA_PROJECT_VERSION),
              std::string::npos)
        << setup.standard_output;
}

}  // namespace
}  // namespace kevorta::testing
