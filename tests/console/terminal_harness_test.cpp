// The terminal harness itself: what it shows must be what a terminal shows,
// or every test built on it proves nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/terminal_harness.h"

namespace kevorta::testing {
namespace {

// Runs short /bin/sh scripts in a TerminalSession and checks what the harness reports about them:
// cells, cursor, query replies, keys, exit status and time limits. A test builds its options with
// the shell helper, starts the session, and waits for the exit or for some text before it looks at
// the screen, because output arrives while the script runs.
TerminalOptions shell(const std::string& script) {
    TerminalOptions options;
    options.arguments = {"/bin/sh", "-c", script};
    return options;
}

TEST(TerminalHarness, ShowsCharactersColoursBlinkAndCursorWhereTheProgramPutThem) {
    TerminalSession terminal(
        shell("printf '\\033[2;5H\\033[0;5;91;44mX\\033[0;33;40mY\\033[0mZ\\033[7;9H'"));
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0);
    TerminalCell x = terminal.cell(2, 5);
    EXPECT_EQ(x.character, U'X');
    EXPECT_EQ(x.foreground, 9);
    EXPECT_EQ(x.background, 4);
    EXPECT_TRUE(x.blink);
    TerminalCell y = terminal.cell(2, 6);
    EXPECT_EQ(y.foreground, 3);
    EXPECT_EQ(y.background, 0);
    EXPECT_FALSE(y.blink);
    TerminalCell z = terminal.cell(2, 7);
    EXPECT_EQ(z.foreground, -1);
    EXPECT_EQ(z.background, -1);
    EXPECT_EQ(terminal.cell(2, 8).character, U' ');
    EXPECT_EQ(terminal.cursor().row, 7);
    EXPECT_EQ(terminal.cursor().column, 9);
}

TEST(TerminalHarness, AnswersTheCursorQueryBelowPrefilledText) {
    // The reply has no line end, so line mode would hold it back from head. It is exactly 6 bytes,
    // Esc [ 2 ; 1 R, and tr makes the Esc visible as E.
    TerminalOptions options =
        shell("stty -echo -icanon; printf '\\033[6n'; head -c 6 | tr '\\033' E");
    options.prefill = "C:\\>earlier line\r\n";
    TerminalSession terminal(options);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.row_text(1).substr(0, 16), "C:\\>earlier line");
    EXPECT_EQ(terminal.row_text(2).substr(0, 6), "E[2;1R");
}

TEST(TerminalHarness, DeliversKeysAndReportsExitStatusAndSignals) {
    TerminalSession typed(shell("stty -echo -icanon; head -c 3 | tr a-z A-Z; exit 3"));
    typed.send("abc");
    ASSERT_TRUE(typed.wait_for_exit());
    // Upper case proves the text went through the script and is not an echo of the keys.
    EXPECT_NE(typed.screen_text().find("ABC"), std::string::npos);
    EXPECT_EQ(typed.exit_status(), 3);

    TerminalSession killed(shell("kill -TERM $$"));
    ASSERT_TRUE(killed.wait_for_exit());
    EXPECT_EQ(killed.exit_status(), 128 + SIGTERM);
}

TEST(TerminalHarness, GivesTheRequestedSizeAndRedirectsStandardOutput) {
    auto directory =
        std::filesystem::temp_directory_path() / ("kevorta-harness-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    // /dev/tty still reaches the terminal when standard output goes to a file, so the size and
    // directory show while the echo does not.
    TerminalOptions options = shell("stty size >/dev/tty; pwd >/dev/tty; echo hidden");
    options.rows = 40;
    options.columns = 100;
    options.working_directory = directory;
    options.standard_output = directory / "out.txt";
    TerminalSession terminal(options);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_NE(terminal.screen_text().find("40 100"), std::string::npos);
    EXPECT_NE(terminal.screen_text().find(directory.string()), std::string::npos);
    EXPECT_EQ(terminal.screen_text().find("hidden"), std::string::npos);
    std::ifstream file(directory / "out.txt");
    std::stringstream content;
    content << file.rdbuf();
    // A plain LF: the file is not reached through the terminal, which would have added a CR.
    EXPECT_EQ(content.str(), "hidden\n");
    std::filesystem::remove_all(directory);
}

TEST(TerminalHarness, GivesUpAtTheDeadlineInsteadOfHanging) {
    TerminalSession terminal(shell("printf 'something'; sleep 30"));
    EXPECT_FALSE(terminal.wait_for_text("never shown", std::chrono::milliseconds(300)));
    // Text that arrived during the failed wait must still be found.
    EXPECT_TRUE(terminal.wait_for_text("something"));
    EXPECT_FALSE(terminal.exited());
}

}  // namespace
}  // namespace kevorta::testing
