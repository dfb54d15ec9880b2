// The door on a real pseudo-terminal named as its local console, read by a
// terminal emulator: what the sysop sees while a caller is announced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/door/door_run.h"
#include "tests/support/terminal_expectations.h"
#include "tests/support/terminal_harness.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// The release file splits the run into two moments that can be examined at rest: the screen while
// READ is held, and the screen after the door has ended.
TEST(DoorTerminal, SysopSeesTheFirstScreenTheCommandOutputAndTheFarewell) {
    Node node;
    node.configure_own_paths();
    node.write_drop_file({{10, "JOHN DOE"}});
    node.write("T.TXT", "Caller *10\r\n");
    const fs::path release = node.root.path() / "RELEASE";

    TerminalOptions options;
    options.arguments = {door_program().string(), "T.TXT"};
    options.working_directory = node.directory;
    options.unset_environment = {"NO_COLOR", "KEVORTA_SCREEN_DUMP"};
    // Starts from an empty list and not from node.environment(), which would set the console to
    // "none" and ask for a screen dump.
    options.environment = changed_environment({}, {{"KEVORTA_CONSOLE", "/dev/tty"},
                                                   {"KEVORTA_RUNTIME_DIR", node.runtime.string()},
                                                   {"COMSPEC", recording_shell_program().string()},
                                                   {"KVTEST_LOG", node.log.string()},
                                                   {"KVTEST_OUTPUT_COMMAND", "SBTALKER/DBLASTER"},
                                                   {"KVTEST_OUTPUT", "Speech driver loaded\r\n"},
                                                   {"KVTEST_HOLD_COMMAND", "READ<FINAL.TXT"},
                                                   {"KVTEST_RELEASE_FILE", release.string()}});
    TerminalSession terminal(options);

    // READ holds the door until released: the screen as it is while the
    // caller is announced.
    ASSERT_TRUE(terminal.wait_for_text("Speech driver loaded"));
    EXPECT_EQ(terminal.row_text(1), padded("Ke-Vorta Version 2:"));
    EXPECT_EQ(terminal.row_text(2), padded(" Annoncing Logon to Sysop...."));
    EXPECT_EQ(terminal.row_text(3), padded(""));
    EXPECT_EQ(terminal.row_text(4), padded(""));
    // The 19 is the length of "Ke-Vorta Version 2:", so the colour is checked across the whole
    // text. The 29 below and the 21 for the farewell match their texts in the same way.
    expect_row_colour(terminal, 1, 19, 14, false);
    expect_row_colour(terminal, 2, 29, 13, true);
    expect_row_colour(terminal, 5, 5, 7, false);
    EXPECT_EQ(terminal.row_text(8), padded("Speech driver loaded"));

    // The checks above have to come first, because after the release the door goes on to replace
    // this screen with the farewell.
    write_file(release, "");
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0);
    EXPECT_EQ(terminal.row_text(1), padded(" Returning to BBS...."));
    expect_row_colour(terminal, 1, 21, 15, false);
    // Includes row 8, where the driver's output stood, so the farewell must be on a cleared screen
    // and not merely written over the top row.
    for (int row = 2; row <= 25; ++row) {
        EXPECT_EQ(terminal.row_text(row), padded("")) << "row " << row;
    }
    // The cursor rests at the start of the line below the farewell, so whatever writes to the
    // terminal next does not run into it.
    EXPECT_EQ(terminal.cursor().row, 2);
    EXPECT_EQ(terminal.cursor().column, 1);

    // With a local console the command processor reads from it.
    const std::vector<ShellCall> calls = read_shell_log(node.log);
    // One announcement is seven commands, and each of them must have been given the same kinds of
    // input and output, not only READ.
    ASSERT_EQ(calls.size(), 7u);
    for (const ShellCall& call : calls) {
        EXPECT_EQ(call.standard_input, "terminal");
        EXPECT_EQ(call.standard_output, "pipe") << "output is drawn by the door";
        EXPECT_EQ(call.descriptors, "0,1,2");
    }
}

}  // namespace
}  // namespace kevorta::testing
