// run_shell_command with a local terminal: an empty command hands the
// terminal itself to the command processor; a command's output is drawn by
// the program, and its own output goes on where it ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/door/door_run.h"
#include "tests/support/terminal_harness.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

fs::path shell_on_terminal_program() {
    return fs::path(KEVORTA_BINARY_DIR) / "tests" / "kevorta_shell_on_terminal";
}

TerminalOptions options_for(const TemporaryDirectory& directory, const std::string& command) {
    TerminalOptions options;
    options.arguments = {shell_on_terminal_program().string()};
    if (!command.empty()) {
        options.arguments.push_back(command);
    }
    options.working_directory = directory.path();
    options.unset_environment = {"NO_COLOR", "KEVORTA_SCREEN_DUMP"};
    options.environment = {{"KEVORTA_CONSOLE", "/dev/tty"},
                           {"COMSPEC", recording_shell_program().string()},
                           {"KVTEST_LOG", (directory.path() / "shell.log").string()}};
    return options;
}

TEST(ShellOnTerminal, EmptyCommandGivesTheCommandProcessorTheTerminalItself) {
    TemporaryDirectory directory;
    TerminalOptions options = options_for(directory, "");
    options.environment.emplace_back("KVTEST_INTERACTIVE_OUTPUT", "typed at the prompt\r\n");
    TerminalSession terminal(options);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0);
    const std::vector<ShellCall> calls = read_shell_log(directory.path() / "shell.log");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{recording_shell_program().string()});
    EXPECT_EQ(calls[0].standard_input, "terminal");
    EXPECT_EQ(calls[0].standard_output, "terminal");
    // The child wrote to the terminal directly, below "before"; the program's
    // next line then went where its own output had ended, over the child's.
    const std::string screen = terminal.screen_text();
    EXPECT_NE(screen.find("before\nafter at the prompt\n"), std::string::npos) << screen;
}

TEST(ShellOnTerminal, CommandOutputIsShownAndTheProgramGoesOnWhereItsOwnOutputEnded) {
    TemporaryDirectory directory;
    TerminalOptions options = options_for(directory, "SHOW");
    options.environment.emplace_back("KVTEST_OUTPUT_COMMAND", "SHOW");
    options.environment.emplace_back("KVTEST_OUTPUT", "first\r\nsecond\r\n");
    options.prefill = "\x1b[2J\x1b[H";
    TerminalSession terminal(options);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0);
    const std::string screen = terminal.screen_text();
    const std::size_t before = screen.find("before\n");
    ASSERT_NE(before, std::string::npos) << screen;
    // "after" lands on the row after "before", over the command's first line.
    const std::size_t last = screen.find_last_not_of('\n');
    EXPECT_EQ(screen.substr(before, last + 1 - before), "before\nafter\nsecond") << screen;
}

TEST(ShellOnTerminal, TheCommandReadsTheConsoleAndCtrlCReachesIt) {
    // The command runs in a process group of its own: it must have the
    // terminal for the run, or reading it would stop it, and Ctrl-C would
    // reach the waiting program instead.
    TemporaryDirectory directory;
    const fs::path script = directory.path() / "ASKING";
    write_file(script,
               "#!/bin/sh\ntrap 'echo interrupted; exit 130' INT\necho ready\nread line\n"
               "echo \"got $line\"\nwhile :; do sleep 1; done\n");
    fs::permissions(script, fs::perms::owner_all);
    TerminalOptions options = options_for(directory, "ASK");
    for (auto& [name, value] : options.environment) {
        if (name == "COMSPEC") {
            value = script.string();
        }
    }
    TerminalSession terminal(options);
    ASSERT_TRUE(terminal.wait_for_text("ready"));
    terminal.send("hello\r");
    ASSERT_TRUE(terminal.wait_for_text("got hello"));
    terminal.send("\x03");
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0) << "the program went on after its command";
    const std::string screen = terminal.screen_text();
    EXPECT_NE(screen.find("interrupted"), std::string::npos) << screen;
    EXPECT_NE(screen.find("after"), std::string::npos) << screen;
}

}  // namespace
}  // namespace kevorta::testing
