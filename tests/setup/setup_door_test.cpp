// The configuration file between the two programs: what ke-vorta-setup
// writes is what the door ke-vorta reads and builds its commands from.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/setup/setup_screen.h"
#include "tests/support/program_run.h"
#include "tests/support/terminal_harness.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// A node directory with a 52-line DOOR.SYS and a template, and a command processor
// that only writes each command text it is given to a log, one per line
// with a bar after it so that trailing blanks show.
struct Node {
    TemporaryDirectory scratch;
    fs::path node = scratch.path() / "node";
    fs::path shell = scratch.path() / "command.sh";
    fs::path log = scratch.path() / "commands.log";

    Node() {
        fs::create_directory(node);
        std::string drop_file;
        for (int item = 1; item <= 52; ++item) {
            drop_file += "ITEM" + std::to_string(item) + "\r\n";
        }
        write_file(node / "DOOR.SYS", drop_file);
        write_file(node / "HELLO.TXT", "Hello *10\r\n");
        write_file(shell, "#!/bin/sh\nprintf '%s|\\n' \"$2\" >> \"$KEVORTA_TEST_LOG\"\n");
        fs::permissions(shell, fs::perms::owner_all);
    }

    ProgramResult run_setup(const std::string& answers) const {
        ProgramOptions options;
        options.arguments = {built_program("ke-vorta-setup").string()};
        options.environment = {{"KEVORTA_CONSOLE", "none"}};
        options.working_directory = node;
        options.standard_input = answers;
        return run_program(options);
    }

    ProgramResult run_door() const {
        ProgramOptions options;
        options.arguments = {built_program("ke-vorta").string(), "HELLO.TXT"};
        options.environment = {{"KEVORTA_CONSOLE", "none"},
                               {"COMSPEC", shell.string()},
                               {"KEVORTA_TEST_LOG", log.string()}};
        options.working_directory = node;
        return run_program(options);
    }
};

struct RoundTripCase {
    const char* rule;
    std::string answers;
    // The commands that carry the paths: the first two the speech package
    // path, the last the door path.
    std::string move_command;
    std::string enter_command;
    std::string return_command;
};

TEST(SetupAndDoor, TheDoorUsesThePathsTheSetupWrote) {
    const RoundTripCase cases[] = {
        {"both defaults", "\n\n", "Move Final.txt C:\\SBPRO\\SBTALKER|", "CD C:\\SBPRO\\SBTALKER|",
         "CD C:\\RA\\NODE1|"},
        {"case, trailing backslash and blanks after a path survive",
         "  d:\\Speech\\  \n/srv/bbs/Node2 \n", "Move Final.txt d:\\Speech\\  |",
         "CD d:\\Speech\\  |", "CD /srv/bbs/Node2 |"},
        {"a quoted comma splits the first path in two for the door", "\"D:\\A,B\"\n\n",
         "Move Final.txt D:\\A|", "CD D:\\A|", "CD B|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Node node;
        const ProgramResult setup = node.run_setup(c.answers);
        ASSERT_EQ(setup.exit_status, 0) << setup.standard_error;

        const ProgramResult door = node.run_door();
        ASSERT_EQ(door.exit_status, 0) << door.standard_error;
        const std::string expected = c.move_command + "\n" + c.enter_command +
                                     "\nSBTALKER/DBLASTER|\nREAD<FINAL.TXT|\nREMOVE|\n"
                                     "DEL fINAL.TXT|\n" +
                                     c.return_command + "\n";
        EXPECT_EQ(file_bytes(node.log), expected);
    }
}

struct StopCase {
    const char* rule;
    int question;       // the question the setup waits at when it is stopped
    const char* keys;   // typed to stop it, or nullptr
    int signal_number;  // sent to stop it when no keys are typed
};

TEST(SetupAndDoor, ASetupStoppedWhileAskingKeepsTheOldFileAndLeavesNoTemporary) {
    const StopCase cases[] = {
        {"Ctrl-C at the first question", 1, "\x03", 0},
        {"Ctrl-C at the second question", 2, "\x03", 0},
        {"a hang-up at the first question", 1, nullptr, SIGHUP},
        {"a hang-up at the second question", 2, nullptr, SIGHUP},
        {"a termination at the second question", 2, nullptr, SIGTERM},
    };
    const std::string old_file = "C:\\OLD\\SPEECH\r\nC:\\OLD\\NODE\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Node node;
        write_file(node.node / "KE-VORTA.CFG", old_file);
        const std::string before = directory_listing(node.node);
        TerminalOptions options;
        options.arguments = {built_program("ke-vorta-setup").string()};
        options.working_directory = node.node;
        options.environment = {{"KEVORTA_CONSOLE", "/dev/tty"}};
        {
            TerminalSession terminal(options);
            ASSERT_TRUE(terminal.wait_for_text(first_prompt)) << terminal.screen_text();
            if (c.question == 2) {
                terminal.send("D:\\NEW\r");
                ASSERT_TRUE(terminal.wait_for_text(second_prompt)) << terminal.screen_text();
                terminal.send("D:\\HALF");
                ASSERT_TRUE(terminal.wait_for_text("D:\\HALF")) << terminal.screen_text();
            }
            if (c.keys != nullptr) {
                terminal.send(c.keys);
            } else {
                terminal.signal(c.signal_number);
            }
            ASSERT_TRUE(terminal.wait_for_exit());
            EXPECT_NE(terminal.exit_status(), 0);
        }
        EXPECT_EQ(file_bytes(node.node / "KE-VORTA.CFG"), old_file);
        EXPECT_EQ(directory_listing(node.node), before);  // no temporary left

        const ProgramResult door = node.run_door();
        EXPECT_EQ(door.exit_status, 0) << door.standard_error;
        EXPECT_NE(file_bytes(node.log).find("CD C:\\OLD\\SPEECH|"), std::string::npos);
    }
}

}  // namespace
}  // namespace kevorta::testing
