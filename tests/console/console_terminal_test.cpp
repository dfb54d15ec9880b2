// The console on a real pseudo-terminal, read back through a terminal
// emulator: what the sysop sees, the keys the sysop types, and the terminal
// left as it was found on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/host/glyphs.h"
#include "tests/support/program_run.h"
#include "tests/support/terminal_expectations.h"
#include "tests/support/terminal_harness.h"

namespace kevorta {
namespace {

using testing::file_bytes_or_empty;
using testing::TemporaryDirectory;
using testing::terminal_colour;
using testing::TerminalOptions;
using testing::TerminalSession;

// Runs the demo program on a pseudo-terminal and compares what it did from up to three sides: the
// emulator's cells and cursor, the screen dump holding the program's own model, and the results
// file with the lines it read. A test builds TerminalOptions through the fixture's options(),
// adjusts them, starts a TerminalSession, and may type or signal while the program waits at a
// prompt. The dump and results are read after wait_for_exit(), so they come from a finished run.
// Loops reuse one temporary directory, so cases that check a file remove the old one first.
const std::string demo_program = KEVORTA_BINARY_DIR "/tests/console_demo_program";

// A final line end adds no empty last line, and an empty text gives an empty vector. A file with
// nothing in it therefore shows up as a wrong line count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Two lower-case digits stand for each byte, so typed lines holding byte 0 compare as plain text:
// "a", 0, "b" becomes 610062.
std::string hex(std::string_view bytes) {
    std::string out;
    // Room for two digits and the terminating zero.
    char digits[3];
    for (const char byte : bytes) {
        // Without the cast a byte from 80 up could be a negative char and print as ffffff80, which
        // the three-byte buffer would cut to ff.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
        out += digits;
    }
    return out;
}

class ConsoleTerminal : public ::testing::Test {
  protected:
    // The demo program on the terminal as its console.
    TerminalOptions options(std::vector<std::string> script) {
        TerminalOptions options;
        options.arguments = {demo_program};
        // Each step is an argument of its own, so blanks inside a step need no quoting.
        options.arguments.insert(options.arguments.end(), script.begin(), script.end());
        // Tests override one of these by appending a second pair with the same name, and so count
        // on the later pair winning. To take a variable away they use unset_environment instead.
        options.environment = {{"KEVORTA_CONSOLE", "/dev/tty"},
                               {"KEVORTA_SCREEN_DUMP", dump_path().string()},
                               {"KEVORTA_DEMO_RESULTS", results_path().string()}};
        // Relative paths given to the program resolve here, which the relative dump path test
        // depends on.
        options.working_directory = directory_.path();
        return options;
    }
    std::filesystem::path dump_path() const { return directory_.path() / "screen.txt"; }
    std::filesystem::path results_path() const { return directory_.path() / "results.txt"; }
    std::vector<std::string> dump() const { return lines_of(file_bytes_or_empty(dump_path())); }
    std::vector<std::string> results() const {
        return lines_of(file_bytes_or_empty(results_path()));
    }

    // Every row of the dump shows on the terminal, row for row.
    void expect_dump_matches_terminal(const TerminalSession& terminal, int origin = 0) {
        // The dump has a size line, a cursor line, 25 rows of text and 25 rows of attributes. Row
        // r is thus text at index 1 + r and attributes at 26 + r: row 1 is at 2 and 27, row 25 at
        // 26 and 51. The origin is the number of terminal rows above the model's row 1.
        const std::vector<std::string> lines = dump();
        // Guards the indexing below. A failed ASSERT leaves this helper but not the calling test,
        // which carries on with its next line.
        ASSERT_EQ(lines.size(), 2u + 25 + 25);
        EXPECT_EQ(lines[0], "screen 80 25");
        // Model rows that would fall below the terminal's last row are not compared.
        for (int row = 1; row <= 25 && origin + row <= terminal.rows(); ++row) {
            // Cut to the dump's width, so a terminal wider than 80 columns can still match.
            EXPECT_EQ(terminal.row_text(origin + row).substr(0, lines[1 + row].size()),
                      lines[1 + row])
                << "row " << row;
            const std::string& attributes = lines[26 + row];
            for (int column = 1; column <= 80; ++column) {
                // Two hex digits per cell: column 3 starts at offset 4. An attribute of 9e splits
                // into foreground 14 (low four bits), background 1 (next three) and blink (top
                // bit).
                const int attribute = std::stoi(
                    attributes.substr(static_cast<std::size_t>(column - 1) * 2, 2), nullptr, 16);
                const auto cell = terminal.cell(origin + row, column);
                if (cell.foreground == -1) {
                    continue;  // never written: the terminal's own cell
                }
                // The PC and the terminal number colours differently: PC blue 1 is terminal 4, and
                // PC yellow 14 is terminal 11. Comparing the raw attribute would fail for those.
                ASSERT_EQ(cell.foreground, terminal_colour(attribute & 15)) << row << "," << column;
                ASSERT_EQ(cell.background, terminal_colour((attribute >> 4) & 7));
                ASSERT_EQ(cell.blink, (attribute & 0x80) != 0);
            }
        }
    }

    TemporaryDirectory directory_{"kevorta-console"};
};

TEST_F(ConsoleTerminal, ShowsRowsColoursBlinkAndCursorAsTheModelHoldsThem) {
    // Foreground 30 is 16 + 14: yellow with blink. The two blanks before KE-VORTA put its K in
    // column 3, where the title's colours are read.
    TerminalSession terminal(options({"bg:1", "cls", "fg:14", "line:  KE-VORTA", "fg:30",
                                      "text:Announcing", "fg:7", "newline", "fg:11", "text:tail"}));
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0);
    EXPECT_EQ(terminal.row_text(1).substr(0, 12), "  KE-VORTA  ");
    const auto title = terminal.cell(1, 3);
    EXPECT_EQ(title.foreground, 11);  // PC yellow
    EXPECT_EQ(title.background, 4);   // PC blue
    EXPECT_FALSE(title.blink);
    const auto announcement = terminal.cell(2, 1);
    EXPECT_EQ(announcement.character, U'A');
    EXPECT_EQ(announcement.foreground, 11);
    EXPECT_TRUE(announcement.blink);
    // The brightness has to come from colour number 11 itself, not from bold added to a dark
    // yellow.
    EXPECT_FALSE(announcement.bold);
    // Foreground 11 is below 16, so choosing it must also end the blink.
    EXPECT_FALSE(terminal.cell(3, 1).blink);
    EXPECT_EQ(terminal.cell(3, 1).foreground, 14);  // PC light cyan
    // The blue background covers all 25 rows.
    EXPECT_EQ(terminal.cell(25, 80).background, 4);
    // The cursor stands after the last text and is shown again.
    EXPECT_EQ(terminal.cursor().row, 3);
    // The word tail fills columns 1 to 4 of row 3.
    EXPECT_EQ(terminal.cursor().column, 5);
    EXPECT_TRUE(terminal.cursor().visible);
    expect_dump_matches_terminal(terminal);
    EXPECT_EQ(dump()[1], "cursor 3 5");
}

TEST_F(ConsoleTerminal, EveryShownByteAppearsAsItsCodePage437Glyph) {
    // All bytes but the control characters the console acts on.
    std::string script = "text:";
    // Ten bytes are left out, so a byte's value is not its screen position: byte 8 is the eighth
    // shown and stands in column 8. The remaining 246 fill three rows and six cells of the fourth.
    std::vector<unsigned char> shown;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 7 || byte == 9 || byte == 10 || byte == 11 || byte == 12 || byte == 13 ||
            (byte >= 28 && byte <= 31)) {
            continue;
        }
        shown.push_back(static_cast<unsigned char>(byte));
        char escaped[8];
        // Escaped because a program argument cannot carry byte 0. The result, such as \x41, is
        // four characters and a terminator.
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        script += escaped;
    }
    TerminalSession terminal(options({"cls", script}));
    ASSERT_TRUE(terminal.wait_for_exit());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Counts on text running on from column 80 to the next row: index 79 is row 1, column 80,
        // and index 80 is row 2, column 1.
        const int row = static_cast<int>(i / 80) + 1;
        const int column = static_cast<int>(i % 80) + 1;
        EXPECT_EQ(terminal.cell(row, column).character, host::cp437_glyph(shown[i]))
            << "byte " << static_cast<int>(shown[i]);
    }
    EXPECT_EQ(terminal.cell(1, 2).character, U'\u263A');  // 01: the smiley
    EXPECT_EQ(terminal.cell(1, 1).character, U' ');       // 00: a blank
    expect_dump_matches_terminal(terminal);
}

TEST_F(ConsoleTerminal, OutputBeforeAnyClearStartsBelowWhatTheTerminalShowed) {
    TerminalOptions setup = options({"fg:14", "error:53"});
    // The closing line end leaves the cursor at row 2, column 1, where the program's output
    // begins.
    setup.prefill = "C:\\RA\\NODE1>ke-vorta tpl.txt\r\n";
    TerminalSession terminal(setup);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 53);
    EXPECT_EQ(terminal.row_text(1).substr(0, 28), "C:\\RA\\NODE1>ke-vorta tpl.txt");
    // The report's own line end leaves row 2 empty.
    EXPECT_EQ(terminal.row_text(2), std::string(80, ' '));
    const std::string report = terminal.row_text(3);
    EXPECT_EQ(report.substr(0, 22), "Error 53  at pgm-ctr: ");
    // The fixed part of the report is 22 characters long, so the number starts at offset 22. Its
    // value and length are left open, and only the presence of digits is required.
    const std::size_t digits = report.find_first_not_of("0123456789", 22) - 22;
    EXPECT_GT(digits, 0u);
    // A blank after the position, no line end: the cursor stands after it.
    EXPECT_EQ(terminal.cursor().row, 3);
    // With four digits the number fills columns 23 to 26, the blank is column 27 and the cursor
    // stands in 28, which is 22 + 4 + 2.
    EXPECT_EQ(terminal.cursor().column, static_cast<int>(22 + digits + 2));
    // Light grey on black although yellow was set.
    EXPECT_EQ(terminal.cell(3, 1).foreground, 7);
    EXPECT_EQ(terminal.cell(3, 1).background, 0);
    // The dump of the fatal path has the report too.
    EXPECT_EQ(dump()[2 + 2].substr(0, 22), "Error 53  at pgm-ctr: ");
    // Index 29 holds row 3's attributes; 07 is colour 7 on black, here for the first two cells.
    EXPECT_EQ(dump()[27 + 2].substr(0, 4), "0707");
}

TEST_F(ConsoleTerminal, NothingReachesStandardOutput) {
    for (const char* console : {"/dev/tty", "none"}) {
        SCOPED_TRACE(console);
        TerminalOptions run = options({"cls", "line:hello", "input:Path: ", "error:62"});
        run.environment.push_back({"KEVORTA_CONSOLE", console});
        run.standard_output = directory_.path() / "stdout.txt";
        if (std::string(console) == "none") {
            // Reading /dev/null gives end of input at once, so the input step cannot sit waiting
            // for keys.
            run.standard_input = "/dev/null";
        }
        TerminalSession terminal(run);
        terminal.send("typed\r");
        ASSERT_TRUE(terminal.wait_for_exit());
        EXPECT_EQ(terminal.exit_status(), 62);
        EXPECT_EQ(file_bytes_or_empty(directory_.path() / "stdout.txt"), "");
    }
}

TEST_F(ConsoleTerminal, HeadlessConsoleDrawsNothingButKeepsTheModel) {
    // The door's default: a BBS starts it on the caller's terminal.
    TerminalOptions door = options({"cls", "fg:14", "line:for the sysop only"});
    // options() sets this variable, so the default shows only once it is taken out again.
    door.unset_environment = {"KEVORTA_CONSOLE"};
    TerminalSession terminal(door);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0);
    // Not even an escape sequence may reach the terminal, such as a question about the cursor.
    EXPECT_EQ(terminal.raw_output(), "");
    EXPECT_EQ(dump()[2].substr(0, 20), "for the sysop only  ");
    // Attributes of row 1: 0e is colour 14 on black, recorded although nothing was drawn.
    EXPECT_EQ(dump()[27].substr(0, 4), "0e0e");

    // A device that cannot be opened is headless too.
    TerminalOptions missing = options({"line:x"});
    missing.environment.push_back({"KEVORTA_CONSOLE", "/nonexistent/tty"});
    TerminalSession headless(missing);
    ASSERT_TRUE(headless.wait_for_exit());
    EXPECT_EQ(headless.exit_status(), 0);
    EXPECT_EQ(headless.raw_output(), "");
}

TEST_F(ConsoleTerminal, SetupDefaultUsesTheControllingTerminal) {
    TerminalOptions setup = options({"cls", "line:setup screen"});
    setup.unset_environment = {"KEVORTA_CONSOLE"};
    // KEVORTA_CONSOLE is unset just as in the headless test. This variable alone turns the
    // fallback from drawing nothing to using the terminal.
    setup.environment.push_back({"KEVORTA_DEMO_CONSOLE_DEFAULT", "terminal"});
    TerminalSession terminal(setup);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.row_text(1).substr(0, 12), "setup screen");
}

// The expected line is a std::string because it may contain byte 0, which would end a C string
// early.
struct TypingCase {
    const char* rule;
    std::vector<std::string> keys;  // each sent once the previous echo shows
    std::string line;
};

TEST_F(ConsoleTerminal, TypedKeysEditTheLine) {
    // The letters repeat every 26, so a cut at the wrong place shows: the 255th character, the
    // last one kept, is u.
    const std::string three_hundred = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        return text;
    }();
    // Left arrow deletes as Backspace does: abcd, two arrows and y leave aby. The literal after
    // the lone Esc is split because a hex escape would swallow the letters d, e and f. Expected
    // lines with byte 0 state their length, or they would stop at it.
    const TypingCase cases[] = {
        {"Backspace as DEL and as BS", {"abcd\x7f\x08", "x"}, "abx"},
        {"Left arrow in CSI and SS3 form", {"abcd\x1b[D\x1bOD", "y"}, "aby"},
        {"Esc erases the whole line", {"abcd", "\x1b", "z"}, "z"},
        {"a lone Esc followed at once by text",
         {"abc\x1b"
          "def"},
         "def"},
        {"a function key gives byte 0",
         {"a\x1bOP"
          "b"},
         std::string("a\0b", 3)},
        {"F5 and Delete give byte 0 too", {"\x1b[15~\x1b[3~"}, std::string("\0\0", 2)},
        {"300 characters keep 255", {three_hundred}, three_hundred.substr(0, 255)},
        {"Enter as LF", {"lf"}, "lf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // A file left by the previous case could otherwise pass for this one's result.
        std::filesystem::remove(results_path());
        TerminalSession terminal(options({"cls", "input:Path: ", "text:done"}));
        ASSERT_TRUE(terminal.wait_for_text("Path: "));
        for (const auto& keys : c.keys) {
            const std::string before = terminal.screen_text();
            // Byte 0 looks like a blank, so for F5 and Delete the screen text may stay the same
            // while the cursor moves. Watching the column as well catches that.
            const int column_before = terminal.cursor().column;
            terminal.send(keys);
            // Wait until the keys have had their effect on the screen.
            ASSERT_TRUE(terminal.wait_until([&] {
                return terminal.screen_text() != before ||
                       terminal.cursor().column != column_before;
            }));
        }
        // The rule's text picks the Enter key: a case with LF in its name ends with a line feed,
        // the others with a carriage return. Keep that in mind when naming new cases.
        terminal.send(std::string(c.rule).find("LF") != std::string::npos ? "\n" : "\r");
        ASSERT_TRUE(terminal.wait_for_exit());
        ASSERT_EQ(results().size(), 1u);
        EXPECT_EQ(results()[0], "line " + hex(c.line));
        // The 255 kept characters after the six of the prompt take 261 cells, so that case also
        // compares a line running over four rows.
        expect_dump_matches_terminal(terminal);
    }
}

TEST_F(ConsoleTerminal, CursorIsShownAtTheInsertionPointOnlyWhileTyping) {
    TerminalSession terminal(options(
        {"cls", "text:before", "newline", "input:Path: ", "text:after", "input:", "text:x"}));
    ASSERT_TRUE(terminal.wait_for_text("Path: "));
    // The prompt's text can arrive before the cursor is switched on, so this polls instead of
    // checking once.
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.cursor().visible; }));
    EXPECT_EQ(terminal.cursor().row, 2);
    EXPECT_EQ(terminal.cursor().column, 7);
    terminal.send("ab");
    ASSERT_TRUE(terminal.wait_for_text("Path: ab"));
    EXPECT_EQ(terminal.cursor().column, 9);
    terminal.send("\r");
    ASSERT_TRUE(terminal.wait_for_text("after"));
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.cursor().visible; }));
    EXPECT_EQ(terminal.cursor().row, 3);
    // The second input has an empty prompt, so typing starts right behind the five letters of
    // after.
    EXPECT_EQ(terminal.cursor().column, 6);
    terminal.send("\r");
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.row_text(2).substr(0, 9), "Path: ab ");
    // Enter on an empty line still moves down, so the final x must not appear beside after.
    EXPECT_EQ(terminal.row_text(3).substr(0, 6), "after ");
}

TEST_F(ConsoleTerminal, BellRingsTheTerminalBell) {
    // One bell comes from a single character output and one from inside a text, so both routes are
    // counted.
    TerminalSession terminal(options({"char:7", "text:\\x07"}));
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.bells(), 2);
}

// Each way the system ends the program leaves the terminal as the normal end
// would: modes restored, attributes reset, cursor shown after the last text.
TEST_F(ConsoleTerminal, EndingSignalsLeaveTheTerminalRestoredAndTheDumpWritten) {
    // The number serves twice: it is the signal sent, and 128 plus it is the exit status expected,
    // 143 for SIGTERM (15) and 130 for SIGINT (2).
    struct SignalCase {
        const char* name;
        int number;
        bool typed;  // Ctrl+C on the keyboard instead of kill
    };
    const SignalCase cases[] = {
        {"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false},      {"SIGHUP", SIGHUP, false},
        {"SIGQUIT", SIGQUIT, false}, {"Ctrl+C typed", SIGINT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dump must be written by this signal's ending, not left over from the case before.
        std::filesystem::remove(dump_path());
        TerminalSession terminal(options({"cls", "fg:12", "line:waiting", "input:Path: "}));
        ASSERT_TRUE(terminal.wait_for_text("Path: "));
        terminal.send("abc");
        ASSERT_TRUE(terminal.wait_for_text("Path: abc"));
        if (c.typed) {
            // Byte 3 goes in as a key, so the route from keyboard to interrupt is tested too; the
            // outcome must equal that of a SIGINT sent directly.
            terminal.send("\x03");
        } else {
            terminal.signal(c.number);
        }
        ASSERT_TRUE(terminal.wait_for_exit());
        EXPECT_EQ(terminal.exit_status(), 128 + c.number);
        const termios modes = terminal.modes();
        // A shell needs these back: input by line, echo, and Enter's carriage return turned into a
        // line feed.
        EXPECT_NE(modes.c_lflag & ICANON, 0u);
        EXPECT_NE(modes.c_lflag & ECHO, 0u);
        EXPECT_NE(modes.c_iflag & ICRNL, 0u);
        EXPECT_TRUE(terminal.cursor().visible);
        EXPECT_EQ(terminal.cursor().row, 2);
        // Path: abc fills nine columns.
        EXPECT_EQ(terminal.cursor().column, 10);
        // Attributes are reset: what the shell writes next is in its own colours.
        const std::string& output = terminal.raw_output();
        // Needed before the next comparison: a missing reset would give npos, the largest value,
        // and pass as the later position.
        ASSERT_NE(output.rfind("\x1b[0m"), std::string::npos);
        // 91 and 40 are bright red on black, the colour set by foreground 12. The last reset must
        // come after its last use. If that sequence never appeared, npos on the right would make
        // the check fail.
        EXPECT_GT(output.rfind("\x1b[0m"), output.rfind("\x1b[0;91;40m"));
        EXPECT_EQ(dump()[2].substr(0, 8), "waiting ");
        EXPECT_EQ(dump()[3].substr(0, 10), "Path: abc ");
    }
}

TEST_F(ConsoleTerminal, ResizedTerminalKeepsWorkingAndTheModelIntact) {
    TerminalSession terminal(options({"cls", "line:visible text", "input:Path: ", "text:end"}));
    ASSERT_TRUE(terminal.wait_for_text("Path: "));
    terminal.resize(12, 40);
    terminal.send("abc");
    // Waiting for the echo keeps the two resizes apart, so each can cause its own repaint.
    ASSERT_TRUE(terminal.wait_for_text("Path: abc"));
    terminal.resize(30, 100);
    terminal.send("d\r");
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.exit_status(), 0);
    EXPECT_EQ(terminal.row_text(1).substr(0, 13), "visible text ");
    EXPECT_EQ(terminal.row_text(3).substr(0, 4), "end ");
    EXPECT_EQ(results()[0], "line " + hex("abcd"));
    // The terminal is now 30 by 100; the comparison covers its first 25 rows and 80 columns.
    expect_dump_matches_terminal(terminal);
    // Each resize painted the screen again: a terminal may lose cells then.
    const std::string& output = terminal.raw_output();
    std::size_t paints = 0;
    for (std::size_t at = output.find("visible text"); at != std::string::npos;
         at = output.find("visible text", at + 1)) {
        ++paints;
    }
    // One from the line step itself and one for each of the two resizes.
    EXPECT_EQ(paints, 3u);
}

TEST_F(ConsoleTerminal, NormalEndRestoresTheModes) {
    // No input step here, so the modes and cursor are checked for a run that never waited for
    // typing.
    TerminalSession terminal(options({"line:done"}));
    ASSERT_TRUE(terminal.wait_for_exit());
    const termios modes = terminal.modes();
    EXPECT_NE(modes.c_lflag & ICANON, 0u);
    EXPECT_NE(modes.c_lflag & ECHO, 0u);
    EXPECT_TRUE(terminal.cursor().visible);
}

TEST_F(ConsoleTerminal, FirstOutputWaitsForTheProgram) {
    // Start-up asks where the cursor is, and draws nothing itself.
    TerminalOptions quiet = options({});
    quiet.prefill = "before\r\n";
    TerminalSession terminal(quiet);
    ASSERT_TRUE(terminal.wait_for_exit());
    // screen_text() drops trailing blanks and ends each row with a line feed, unlike row_text(),
    // which pads to the full width. Row 1 and 24 empty rows make up the 25.
    EXPECT_EQ(terminal.screen_text(), "before\n" + std::string(24, '\n'));
    EXPECT_EQ(terminal.cursor().row, 2);
    EXPECT_EQ(terminal.cursor().column, 1);
}

TEST_F(ConsoleTerminal, TallTerminalPlacesTheModelAroundTheCursor) {
    TerminalOptions tall = options({"text:first", "cls", "text:top", "error:5"});
    tall.rows = 40;
    for (int line = 1; line <= 30; ++line) {
        tall.prefill += "shell line " + std::to_string(line) + "\r\n";
    }
    TerminalSession terminal(tall);
    ASSERT_TRUE(terminal.wait_for_exit());
    // The cursor was on terminal row 31: the model's row 24 is there, so
    // the model's row 1 is terminal row 8.
    EXPECT_EQ(terminal.row_text(7).substr(0, 13), "shell line 7 ");
    // The clear covers terminal rows 8 to 32. It wipes the word first from row 31 and leaves the
    // shell's lines above row 8 alone.
    EXPECT_EQ(terminal.row_text(8).substr(0, 4), "top ");
    EXPECT_EQ(terminal.row_text(9).substr(0, 9), "Error 5  ");
    EXPECT_EQ(terminal.cursor().row, 9);
    // Seven rows lie above the model, so its row 1 is compared with terminal row 8 and its row 25
    // with row 32.
    expect_dump_matches_terminal(terminal, 7);
}

TEST_F(ConsoleTerminal, WithoutACursorReportStartsOnAFreshBottomLine) {
    TerminalOptions silent = options({"text:here"});
    // The program's question about the cursor gets no reply, so it cannot know that the prompt
    // stands on row 25. Its text must still not land on the prompt, which moves up to row 24.
    silent.answer_cursor_reports = false;
    for (int line = 1; line <= 24; ++line) {
        silent.prefill += "line " + std::to_string(line) + "\r\n";
    }
    silent.prefill += "C:\\>";
    TerminalSession terminal(silent);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.row_text(24).substr(0, 5), "C:\\> ");
    EXPECT_EQ(terminal.row_text(25).substr(0, 5), "here ");
}

TEST_F(ConsoleTerminal, NoColorKeepsBlinkButShowsNoColours) {
    TerminalOptions plain = options({"bg:1", "fg:30", "text:blink"});
    plain.environment.push_back({"NO_COLOR", "1"});
    TerminalSession terminal(plain);
    ASSERT_TRUE(terminal.wait_for_exit());
    const auto cell = terminal.cell(1, 1);
    EXPECT_EQ(cell.character, U'b');
    // The value -1 means the terminal's own colour, so no colour was sent for this cell.
    EXPECT_EQ(cell.foreground, -1);
    EXPECT_EQ(cell.background, -1);
    EXPECT_TRUE(cell.blink);
    // The model keeps the colours that were not shown: 80 for blink, 10 for background 1 and e for
    // foreground 14 add up to 9e.
    EXPECT_EQ(dump()[27].substr(0, 2), "9e");
}

TEST_F(ConsoleTerminal, TrueColourTerminalsGetThePcsExactColours) {
    TerminalOptions exact = options({"bg:1", "fg:6", "text:brown", "fg:30", "text:yellow"});
    exact.environment.push_back({"COLORTERM", "truecolor"});
    TerminalSession terminal(exact);
    ASSERT_TRUE(terminal.wait_for_exit());
    // The value -2 marks a colour given as red, green and blue, so the foreground_rgb field is the
    // one to read.
    EXPECT_EQ(terminal.cell(1, 1).foreground, -2);
    EXPECT_EQ(terminal.cell(1, 1).foreground_rgb, 0xAA5500u);
    EXPECT_EQ(terminal.cell(1, 1).background_rgb, 0x0000AAu);
    // The word brown takes columns 1 to 5, so column 6 is the first letter of yellow.
    EXPECT_EQ(terminal.cell(1, 6).foreground_rgb, 0xFFFF55u);
    EXPECT_TRUE(terminal.cell(1, 6).blink);
}

TEST_F(ConsoleTerminal, ChildOutputShowsBelowTheProgramsText) {
    // The child's text brings its own carriage return and line feed, so the program's next line
    // belongs on row 3. The dump has to match as well, which means the child's output entered the
    // model.
    TerminalSession terminal(
        options({"cls", "line:own text", "child:child line\\x0d\\x0a", "line:after the child"}));
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(terminal.row_text(2).substr(0, 11), "child line ");
    EXPECT_EQ(terminal.row_text(3).substr(0, 16), "after the child ");
    expect_dump_matches_terminal(terminal);
}

struct CommandLineCase {
    std::vector<std::string> arguments;
    std::string text;
};

TEST_F(ConsoleTerminal, CommandLineTextJoinsTheArgumentsWithoutLeadingSpaces) {
    // Arguments are joined by one blank, then leading blanks are removed, but not a tab or
    // trailing blanks. Two blanks, a and two blanks joined with blank b give a, four blanks, b. An
    // empty first argument leaves just the joining blank, which goes too.
    const CommandLineCase cases[] = {
        {{"   TPL.TXT  "}, "TPL.TXT  "},
        {{}, ""},
        {{"   "}, ""},
        {{"\tTPL.TXT"}, "\tTPL.TXT"},
        {{"tpl.txt", "extra"}, "tpl.txt extra"},
        {{"", "x"}, "x"},
        {{"  a  ", " b"}, "a    b"},
        {{"MiXeD.TxT"}, "MiXeD.TxT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove(results_path());
        TerminalOptions run = options(c.arguments);
        // The arguments are test data here, so the step to run is named through the environment
        // instead.
        run.environment.push_back({"KEVORTA_DEMO_SCRIPT", "command-line"});
        run.environment.push_back({"KEVORTA_CONSOLE", "none"});
        TerminalSession terminal(run);
        ASSERT_TRUE(terminal.wait_for_exit());
        ASSERT_EQ(results().size(), 1u);
        EXPECT_EQ(results()[0], "command-line " + hex(c.text));
    }
}

TEST_F(ConsoleTerminal, ScreenDumpPathIsFixedAtStartUp) {
    // A relative dump path names the start directory's file even after the
    // program changed its directory (the door does, through CD).
    TerminalOptions run = options({"line:x"});
    // Replaces the absolute path from options(); the file is then looked for in the run's working
    // directory.
    run.environment.push_back({"KEVORTA_SCREEN_DUMP", "relative-dump.txt"});
    TerminalSession terminal(run);
    ASSERT_TRUE(terminal.wait_for_exit());
    EXPECT_EQ(lines_of(file_bytes_or_empty(directory_.path() / "relative-dump.txt"))[0],
              "screen 80 25");
}

}  // namespace
}  // namespace kevorta
