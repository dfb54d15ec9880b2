// The screen model: every rule of output on the 25-row text screen, checked
// cell by cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/console_screen.h"
#include "tests/support/expect_error.h"

namespace kevorta {
namespace {

using testing::raised_error_of;

std::string row_text(int row) {
    std::string text;
    for (int column = 1; column <= console_state().columns; ++column) {
        text += static_cast<char>(screen_cell(row, column).character);
    }
    return text;
}

std::string blank_row() {
    return std::string(console_state().columns, ' ');
}

// Marks every row so a scroll (or its absence) shows: row r reads "r<r>".
void label_rows() {
    // Goes home and steps down row - 1 times for each label, because these two bytes move the
    // cursor without writing a cell or scrolling. Row 25 gets no label: byte 31 stops at row 24.
    for (int row = 1; row <= 24; ++row) {
        write_char(11);
        for (int down = 1; down < row; ++down) {
            write_char(31);
        }
        print_text(Text("r" + std::to_string(row)));
    }
}

// Both count from 1. Column 0 is a state and not a cell: {24, 0} says that row 24 is full and its
// scroll is still to come, done by the next output operation.
struct Place {
    int row;
    int column;
};

void expect_cursor(Place expected) {
    EXPECT_EQ(console_state().cursor_row, expected.row);
    EXPECT_EQ(console_state().cursor_column, expected.column);
}

class ConsoleModel : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::use_throwing_error_handler();
        set_up_console(DisplayMode::color80x25, 1, 1);
    }
    void TearDown() override { testing::use_default_error_handler(); }

    // Sets up a whole new console, so each case of a table starts with a blank screen, attribute 7
    // and border 0, whatever the case before left.
    static void start_at(int row, int column, DisplayMode mode = DisplayMode::color80x25) {
        set_up_console(mode, row, column);
    }
};

TEST_F(ConsoleModel, StartsBlankInLightGreyWithTheCursorHiddenWhereItWasAdopted) {
    start_at(7, 12);
    EXPECT_EQ(console_state().attribute, 7);
    EXPECT_EQ(console_state().rows, 25);
    EXPECT_EQ(console_state().columns, 80);
    EXPECT_FALSE(console_state().cursor_visible);
    expect_cursor({7, 12});
    EXPECT_EQ(screen_cell(25, 80).character, ' ');
    EXPECT_EQ(screen_cell(25, 80).attribute, 7);
}

// Line-fit rule: a text that fits an empty row but not the rest of this one
// starts on the next row; a longer one starts here and wraps.
struct LineFitCase {
    const char* rule;
    DisplayMode mode;
    int column;
    int length;
    Place first_character;
    Place cursor_after;
};

TEST_F(ConsoleModel, LineFitRuleDecidesWhereATextStarts) {
    // The text moves to the next row when column + length - 1 passes the last column, yet length
    // itself does not. From column 60, 30 bytes would end at 89 and move; 21 end at 80 and stay.
    // 100 bytes are longer than a row, so 21 go on row 5 and 79 on row 6, leaving the cursor at
    // column 80.
    const LineFitCase cases[] = {
        {"60 + 30 - 1 > 80: next row", DisplayMode::color80x25, 60, 30, {6, 1}, {6, 31}},
        {"60 + 21 - 1 = 80: stays", DisplayMode::color80x25, 60, 21, {5, 60}, {6, 1}},
        {"longer than a row: starts here", DisplayMode::color80x25, 60, 100, {5, 60}, {6, 80}},
        {"a full row from column 1", DisplayMode::color80x25, 1, 80, {5, 1}, {6, 1}},
        {"a full row from column 2", DisplayMode::color80x25, 2, 80, {6, 1}, {7, 1}},
        {"40 columns: 30 + 11 - 1 = 40 stays", DisplayMode::color40x25, 30, 11, {5, 30}, {6, 1}},
        {"40 columns: 30 + 12 - 1 > 40", DisplayMode::color40x25, 30, 12, {6, 1}, {6, 13}},
        {"40 columns: 41 bytes start here", DisplayMode::color40x25, 30, 41, {5, 30}, {6, 31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        start_at(5, c.column, c.mode);
        std::string text(static_cast<std::size_t>(c.length), 'x');
        text[0] = 'A';
        print_text(Text(text));
        EXPECT_EQ(screen_cell(c.first_character.row, c.first_character.column).character, 'A');
        expect_cursor(c.cursor_after);
    }
}

TEST_F(ConsoleModel, EmptyTextWritesNothingNotEvenAPendingScroll) {
    start_at(24, 80);
    // Fills the corner cell, so that a scroll is pending when the empty text arrives.
    print_text(Text("Z"));
    expect_cursor({24, 0});
    print_text(Text(""));
    expect_cursor({24, 0});
    EXPECT_EQ(screen_cell(24, 80).character, 'Z');
}

TEST_F(ConsoleModel, FullRowThenLineEndLeavesOneEmptyRow) {
    start_at(10, 1);
    print_text(Text(std::string(80, 'a')));
    // Filling row 10 has already taken the cursor to row 11, column 1, as no scroll is needed
    // there; the line end moves on from row 11, which stays empty.
    print_newline();
    EXPECT_EQ(row_text(10), std::string(80, 'a'));
    EXPECT_EQ(row_text(11), blank_row());
    expect_cursor({12, 1});
}

TEST_F(ConsoleModel, FullBottomRowWaitsToScrollAndTheLineEndThenScrollsTwice) {
    label_rows();
    write_char(11);
    for (int i = 1; i < 24; ++i) {
        write_char(31);
    }
    print_text(Text(std::string(80, 'b')));
    // Delayed: nothing has moved yet.
    expect_cursor({24, 0});
    EXPECT_EQ(row_text(24), std::string(80, 'b'));
    EXPECT_EQ(row_text(1).substr(0, 3), "r1 ");
    print_newline();
    // Two scrolls in one call: the delayed one takes the b row to 23, the line end's own takes it
    // to 22. Labels r1 and r2 are gone from the top.
    EXPECT_EQ(row_text(22), std::string(80, 'b'));
    EXPECT_EQ(row_text(23), blank_row());
    EXPECT_EQ(row_text(24), blank_row());
    EXPECT_EQ(row_text(1).substr(0, 3), "r3 ");
    expect_cursor({24, 1});
}

// Whatever the next output operation is, it first does the delayed scroll.
struct PendingCase {
    const char* operation;
    void (*run)();
    Place cursor_after;
    const char* row_24_start;
};

TEST_F(ConsoleModel, NextOutputOperationFirstDoesTheDelayedScroll) {
    // Each cursor_after is counted from row 24, column 1, where the delayed scroll leaves the
    // cursor. Left therefore goes back to row 23, column 80, up goes to row 23, column 1, and a
    // tab to column 9, while down has nowhere to go.
    const PendingCase cases[] = {
        {"a character", [] { print_text(Text("x")); }, {24, 2}, "x"},
        {"home (11)", [] { write_char(11); }, {1, 1}, " "},
        {"cursor right (28)", [] { write_char(28); }, {24, 2}, " "},
        {"a bell", [] { write_char(7); }, {24, 1}, " "},
        {"a tab", [] { write_char(9); }, {24, 9}, "        "},
        {"cursor left (29)", [] { write_char(29); }, {23, 80}, " "},
        {"cursor up (30)", [] { write_char(30); }, {23, 1}, " "},
        {"cursor down (31)", [] { write_char(31); }, {24, 1}, " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        start_at(24, 1);
        print_text(Text(std::string(80, 'b')));
        expect_cursor({24, 0});
        c.run();
        EXPECT_EQ(row_text(23), std::string(80, 'b'));
        EXPECT_EQ(row_text(24).substr(0, std::string(c.row_24_start).size()), c.row_24_start);
        expect_cursor(c.cursor_after);
    }
}

TEST_F(ConsoleModel, TextPastTheBottomRightCellScrollsAtOnceWithinOneOperation) {
    start_at(24, 1);
    // 81 bytes are longer than a row, so they start here. The 80th fills the corner, and the d
    // needs a cell within the same call, so the scroll cannot wait for another operation.
    print_text(Text(std::string(80, 'c') + "d"));
    EXPECT_EQ(row_text(23), std::string(80, 'c'));
    EXPECT_EQ(row_text(24).substr(0, 2), "d ");
    expect_cursor({24, 2});
}

TEST_F(ConsoleModel, ProgramThatEndsOnTheBottomRightCellLeavesTheScreenUnscrolled) {
    label_rows();
    write_char(11);
    for (int i = 1; i < 24; ++i) {
        write_char(31);
    }
    // The last cell is left for a call of its own: 80 + 1 - 1 = 80 still fits, so f stays on row
    // 24.
    print_text(Text(std::string(79, 'e')));
    print_text(Text("f"));
    expect_cursor({24, 0});
    EXPECT_EQ(row_text(1).substr(0, 3), "r1 ");
    EXPECT_EQ(screen_cell(24, 80).character, 'f');
}

TEST_F(ConsoleModel, ScrollingBlanksRow24InTheCurrentAttributeAndNeverTouchesRow25) {
    start_at(25, 1);  // inherited from the start-up
    print_text(Text("row 25 text"));
    expect_cursor({25, 12});
    // Background 4 turns attribute 0x07 into 0x47, so the colour of a cell tells whether the
    // scroll blanked it (row 24), moved it up (row 23) or left it alone (row 25).
    set_color(color_background, 0, 4, 0);
    print_newline();  // below the window: the window scrolls
    expect_cursor({24, 1});
    EXPECT_EQ(row_text(25).substr(0, 12), "row 25 text ");
    EXPECT_EQ(screen_cell(25, 1).attribute, 0x07);
    EXPECT_EQ(screen_cell(24, 1).attribute, 0x47);
    EXPECT_EQ(screen_cell(24, 80).attribute, 0x47);
    EXPECT_EQ(screen_cell(23, 80).attribute, 0x07);
}

TEST_F(ConsoleModel, OutputWrappingOffAnInheritedRow25ScrollsTheWindowOnly) {
    start_at(25, 79);
    // 79 + 3 - 1 = 81 passes column 80. There is no row 26 to go to, so the window scrolls and the
    // text starts on its bottom row, 24.
    print_text(Text("ghi"));  // longer than the rest: the line-fit rule moves it
    EXPECT_EQ(row_text(24).substr(0, 4), "ghi ");
    expect_cursor({24, 4});
    start_at(25, 80);
    print_text(Text("j"));
    EXPECT_EQ(screen_cell(25, 80).character, 'j');
    expect_cursor({24, 0});
}

// Tab: blanks up to the next column 1 + 8k, at least one.
struct TabCase {
    DisplayMode mode;
    Place from;
    int blanks;
    Place to;
};

TEST_F(ConsoleModel, TabWritesBlanksToTheNextStop) {
    // Stops are columns 1, 9, 17 and so on. From column 74 the next would be 81, so 7 blanks fill
    // columns 74 to 80 and the cursor wraps; at a stop, as at column 9, a tab still writes all 8.
    const TabCase cases[] = {
        {DisplayMode::color80x25, {3, 1}, 8, {3, 9}},
        {DisplayMode::color80x25, {3, 8}, 1, {3, 9}},
        {DisplayMode::color80x25, {3, 9}, 8, {3, 17}},
        {DisplayMode::color80x25, {3, 74}, 7, {4, 1}},
        {DisplayMode::color80x25, {3, 80}, 1, {4, 1}},
        {DisplayMode::color80x25, {24, 80}, 1, {24, 0}},  // last byte: the scroll waits
        {DisplayMode::color40x25, {3, 33}, 8, {4, 1}},
        {DisplayMode::color40x25, {3, 36}, 5, {4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from column " << c.from.column);
        start_at(c.from.row, c.from.column, c.mode);
        // Background 2 gives written cells attribute 0x27; without it the tab's blanks could not
        // be told from the blanks of the empty screen, which have 0x07.
        set_color(color_background, 0, 2, 0);
        write_char(9);
        int written = 0;
        for (int column = 1; column <= console_state().columns; ++column) {
            if (screen_cell(c.from.row, column).attribute == 0x27) {
                ++written;
                EXPECT_EQ(screen_cell(c.from.row, column).character, ' ');
            }
        }
        EXPECT_EQ(written, c.blanks);
        expect_cursor(c.to);
    }
}

// Every control character the console acts on, and some it shows.
struct ControlCase {
    const char* rule;
    unsigned char byte;
    Place from;
    Place to;
    // False when the byte acts on the cursor or the bell and must leave the starting cell blank.
    bool writes_cell;
};

TEST_F(ConsoleModel, ControlCharactersMoveTheCursorOrAreShown) {
    const ControlCase cases[] = {
        {"LF: next row", 10, {5, 7}, {6, 1}, false},
        {"CR: next row", 13, {5, 7}, {6, 1}, false},
        {"LF from row 24 scrolls", 10, {24, 3}, {24, 1}, false},
        {"11: home", 11, {5, 7}, {1, 1}, false},
        {"28: right", 28, {5, 7}, {5, 8}, false},
        {"28: past the last column", 28, {5, 80}, {6, 1}, false},
        {"28: bottom right stays", 28, {24, 80}, {24, 80}, false},
        {"29: left", 29, {5, 7}, {5, 6}, false},
        {"29: from column 1 up", 29, {5, 1}, {4, 80}, false},
        {"29: home stays", 29, {1, 1}, {1, 1}, false},
        {"30: up", 30, {5, 7}, {4, 7}, false},
        {"30: row 1 stays", 30, {1, 7}, {1, 7}, false},
        {"31: down", 31, {5, 7}, {6, 7}, false},
        {"31: row 24 stays", 31, {24, 7}, {24, 7}, false},
        {"7: bell, no cell", 7, {5, 7}, {5, 7}, false},
        {"8 is shown", 8, {5, 7}, {5, 8}, true},
        {"27 is shown", 27, {5, 7}, {5, 8}, true},
        {"0 is shown", 0, {5, 7}, {5, 8}, true},
        {"1 is shown", 1, {5, 7}, {5, 8}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        start_at(c.from.row, c.from.column);
        // The array counts from 0, so this is row 24, column 1. Stored directly, it does not move
        // the cursor that the case has just placed.
        screen_model().cells[23][0] = ScreenCell{'B', 7};  // shows whether row 24 moved
        write_char(c.byte);
        expect_cursor(c.to);
        if (c.writes_cell) {
            EXPECT_EQ(screen_cell(c.from.row, c.from.column).character, c.byte);
        } else {
            EXPECT_EQ(screen_cell(c.from.row, c.from.column).character, 0 + ' ');
        }
        // Of the cases that start on row 24, LF and CR push the B up to row 23; byte 28 in the
        // corner and byte 31 must leave it, as neither may scroll.
        const bool scrolled = c.from.row == 24 && (c.byte == 10 || c.byte == 13);
        EXPECT_EQ(screen_cell(scrolled ? 23 : 24, 1).character, 'B');
    }
}

TEST_F(ConsoleModel, FormFeedClearsTheScreenInTheCurrentAttribute) {
    label_rows();
    // Background 1 with foreground 7 makes 0x17, which tells freshly cleared cells from old
    // blanks. Row 25 is included, unlike in a scroll.
    set_color(color_background, 0, 1, 0);
    write_char(12);
    expect_cursor({1, 1});
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(row_text(row), blank_row()) << "row " << row;
        EXPECT_EQ(screen_cell(row, 80).attribute, 0x17) << "row " << row;
    }
}

TEST_F(ConsoleModel, ClearScreenCoversAll25RowsInTheNewBackground) {
    start_at(25, 1);
    // Puts old text in row 25, which scrolling leaves alone, to show that clearing reaches it.
    print_text(Text("old"));
    set_color(color_background, 0, 1, 0);
    clear_screen();
    expect_cursor({1, 1});
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(screen_cell(row, column).attribute, 0x17) << row << "," << column;
            ASSERT_EQ(screen_cell(row, column).character, ' ');
        }
    }
}

// set_color: parts in the order foreground, background, border; a part given
// before a failing one stays applied.
struct ColourCase {
    const char* rule;
    // The attribute holds blink in bit 7, the background in bits 4 to 6 and the foreground in bits
    // 0 to 3.
    std::uint8_t before;
    unsigned parts;
    std::int16_t foreground;
    std::int16_t background;
    std::int16_t border;
    std::uint8_t after;
    std::uint16_t border_after;
    int error;
};

TEST_F(ConsoleModel, SetColorChangesOnlyTheGivenPartsAndRejectsOutOfRange) {
    // Foreground 30 is 14 plus 16 for blink: 0x17 becomes 0x9E, its background 1 kept. A
    // background counts modulo 8 and leaves blink alone, so 9 turns 0x8E into 0x9E. Ranges are 0
    // to 31 for the foreground and 0 to 15 for the others. With foreground 13 and background 20,
    // the 13 is stored before error 5, giving 0x1D; a bad foreground of 40 leaves 0x17 untouched.
    const ColourCase cases[] = {
        {"foreground 14", 0x17, color_foreground, 14, 0, 0, 0x1E, 0, 0},
        {"foreground 30 blinks yellow", 0x17, color_foreground, 30, 0, 0, 0x9E, 0, 0},
        {"foreground 7 stops the blink", 0x9E, color_foreground, 7, 0, 0, 0x17, 0, 0},
        {"foreground 16 is blinking black", 0x07, color_foreground, 16, 0, 0, 0x80, 0, 0},
        {"background 9 is background 1", 0x8E, color_background, 0, 9, 0, 0x9E, 0, 0},
        {"background 15 is background 7", 0x07, color_background, 0, 15, 0, 0x77, 0, 0},
        {"border only", 0x07, color_border, 0, 0, 15, 0x07, 15, 0},
        {"all three", 0x07, color_foreground | color_background | color_border, 11, 5, 3, 0x5B, 3,
         0},
        {"foreground 32 fails", 0x1E, color_foreground, 32, 0, 0, 0x1E, 0, 5},
        {"foreground -1 fails", 0x1E, color_foreground, -1, 0, 0, 0x1E, 0, 5},
        {"background 16 fails", 0x1E, color_background, 0, 16, 0, 0x1E, 0, 5},
        {"background -1 fails", 0x1E, color_background, 0, -1, 0, 0x1E, 0, 5},
        {"border 16 fails", 0x1E, color_border, 0, 0, 16, 0x1E, 0, 5},
        {"foreground stays before a bad background", 0x17, color_foreground | color_background, 13,
         20, 0, 0x1D, 0, 5},
        {"background stays before a bad border", 0x17,
         color_foreground | color_background | color_border, 2, 4, 99, 0x42, 0, 5},
        {"a bad foreground stops the rest", 0x17, color_foreground | color_background, 40, 4, 0,
         0x17, 0, 5},
        {"parts not given are not checked", 0x07, color_background, 99, 2, 99, 0x27, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        start_at(1, 1);
        set_console_attribute(c.before);
        // Called on the spot to get one number out of both ways of ending, 0 for no error. The
        // throwing handler from SetUp turns an error into the exception caught here.
        const auto raised = [&] {
            try {
                set_color(c.parts, c.foreground, c.background, c.border);
            } catch (const testing::RaisedError& error) {
                return error.number;
            }
            return 0;
        }();
        EXPECT_EQ(raised, c.error);
        EXPECT_EQ(console_state().attribute, c.after);
        EXPECT_EQ(console_state().border, c.border_after);
    }
}

TEST_F(ConsoleModel, NewAttributeAppliesToLaterOutputOnly) {
    print_text(Text("grey"));
    set_color(color_foreground, 14, 0, 0);
    // The text before it took columns 1 to 4, so column 5 holds the y.
    print_text(Text("yellow"));
    EXPECT_EQ(screen_cell(1, 1).attribute, 0x07);
    EXPECT_EQ(screen_cell(1, 5).attribute, 0x0E);
}

TEST_F(ConsoleModel, FortyColumnsWrapAndScrollAtColumn40) {
    start_at(24, 1, DisplayMode::color40x25);
    EXPECT_EQ(console_state().columns, 40);
    print_text(Text(std::string(40, 'k')));
    expect_cursor({24, 0});
    print_text(Text("l"));
    EXPECT_EQ(row_text(23), std::string(40, 'k'));
    EXPECT_EQ(screen_cell(24, 1).character, 'l');
    EXPECT_EQ(screen_cell(23, 41).character, ' ');  // never part of the screen
}

// A child's output: a terminal's rules, not the program's own.
TEST_F(ConsoleModel, ChildOutputFollowsTeletypeRules) {
    start_at(3, 5);
    // CR only returns to column 1 here, where write_char(13) goes to the next row, so g lands on
    // the e and row 5 reads "gf". LF goes to column 1 of the next row by itself, so CR LF is one
    // step down, not two.
    write_child_output("ab\r\ncd\nef\rg");
    EXPECT_EQ(row_text(3).substr(4, 2), "ab");
    EXPECT_EQ(row_text(4).substr(0, 2), "cd");
    EXPECT_EQ(row_text(5).substr(0, 2), "gf") << "LF returns the carriage, as a terminal does";
    expect_cursor({5, 2});

    start_at(24, 79);
    // print_text would have moved these 3 bytes to a row of their own, since 79 + 3 - 1 = 81; a
    // child's bytes are written where the cursor stands.
    write_child_output("xyz");  // wraps at once and scrolls
    EXPECT_EQ(row_text(23).substr(78), "xy");
    EXPECT_EQ(screen_cell(24, 1).character, 'z');
    expect_cursor({24, 2});

    start_at(24, 1);
    print_text(Text(std::string(80, 'p')));
    write_child_output("q");  // the program's delayed scroll comes first
    EXPECT_EQ(row_text(23), std::string(80, 'p'));
    EXPECT_EQ(screen_cell(24, 1).character, 'q');
}

TEST_F(ConsoleModel, CursorOfTheProgramComesBackAfterAChild) {
    start_at(4, 10);
    // Saved before the child writes: its 6 bytes and line end leave the cursor at row 5, column 1,
    // and the program must go on at its own place. Z then overwrites the child's o.
    const CursorPlace place = console_cursor();
    write_child_output("output\n");
    restore_console_cursor(place);
    expect_cursor({4, 10});
    print_text(Text("Z"));
    EXPECT_EQ(screen_cell(4, 10).character, 'Z');
}

}  // namespace
}  // namespace kevorta
