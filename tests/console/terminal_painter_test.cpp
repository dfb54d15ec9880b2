// What the painter sends, fed to a terminal emulator (libvterm): the
// emulator must show exactly the model's cells, colours, blink and cursor
// after every output operation.
#include "runtime/host/terminal_painter.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <random>
#include <string>

#include "runtime/console.h"
#include "runtime/console_screen.h"
#include "runtime/host/glyphs.h"
#include "tests/support/expect_error.h"

namespace kevorta::host {
namespace {

// Sends console operations through a display whose painter writes into a libvterm screen, then
// compares that screen with the model. A test calls start, which creates the emulator, feeds it
// any earlier text and installs an EmulatedDisplay. From then on printing changes the model and
// leads to show, which paints, records the bytes and feeds them to the emulator. Some tests
// compare cells, others the recorded bytes. The fixture owns the emulator and the byte record, and
// the display only points to them.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Owns one libvterm terminal; the screen pointer belongs to it and goes with it. Copying is
// deleted because two owners would free it twice and the callbacks hold this object's address.
// Mind the two numberings: cell takes rows and columns from 1, cursor returns them from 0.
class Emulator {
  public:
    Emulator(int rows, int columns) : vt_(vterm_new(rows, columns)) {
        // Glyphs outside ASCII arrive as several UTF-8 bytes; without this mode they would not be
        // joined into one character.
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        // libvterm takes plain C function pointers, so the lambda captures nothing and gets the
        // object back through user.
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE) {
                static_cast<Emulator*>(user)->cursor_visible_ = value->boolean != 0;
            }
            return 1;
        };
        // libvterm keeps the address of the callback table, so the table is a member and lives as
        // long as the terminal.
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
        return cell;
    }
    VTermPos cursor() const {
        VTermPos position{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
        return position;
    }
    bool cursor_visible() const { return cursor_visible_; }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    // The reset comes before the callbacks are set, so the initial state is not reported and has
    // to be assumed here.
    bool cursor_visible_ = true;
};

// A display that paints into the emulator, as the terminal does into a
// real terminal.
class EmulatedDisplay final : public ConsoleDisplay {
  public:
    EmulatedDisplay(Emulator* emulator, TerminalPainter painter, std::string* last_paint)
        : emulator_(emulator), painter_(painter), last_paint_(last_paint) {}
    // Scrolls and bells are only noted in the painter; no bytes reach the emulator before the next
    // show.
    void window_scrolled(const ScreenModel&) override { painter_.window_scrolled(); }
    void ring_bell() override { painter_.bell(); }
    // Each show replaces the recorded bytes, so a test sees the last paint and not the sum of an
    // operation's paints.
    void show(const ScreenModel& model) override {
        *last_paint_ = painter_.paint(model);
        emulator_->feed(*last_paint_);
    }
    Key read_key(const ScreenModel&) override { return Key{13, 0}; }
    void suspend(const ScreenModel&) override {}
    void resume(const ScreenModel&) override {}
    // The closing bytes go to the emulator but are not recorded, so tests of the end look at the
    // emulator.
    void restore(const ScreenModel& model) override { emulator_->feed(painter_.finish(model)); }
    int descriptor() const override { return -1; }

  private:
    Emulator* emulator_;
    TerminalPainter painter_;
    std::string* last_paint_;
};

class PainterTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::use_throwing_error_handler(); }
    void TearDown() override {
        set_up_console(DisplayMode::color80x25, 1, 1);
        testing::use_default_error_handler();
    }

    // The row and column are the terminal's. The model's row is the terminal row minus the origin:
    // with 40 rows and the cursor on 30 the origin is 6 and the model starts on row 24.
    void start(int rows, int columns, int row, int column,
               ColourDepth depth = ColourDepth::palette16, const std::string& prefill = "") {
        emulator_ = std::make_unique<Emulator>(rows, columns);
        // Fed before the painter exists, as text from earlier programs would be, so the painter
        // knows nothing of it.
        emulator_->feed(prefill);
        const int origin = origin_for_cursor(rows, row);
        origin_ = origin;
        set_up_console(
            DisplayMode::color80x25, row - origin, column,
            std::make_unique<EmulatedDisplay>(
                emulator_.get(), TerminalPainter(rows, columns, origin, depth), &last_paint_));
    }

    // Every cell the program wrote, as the emulator shows it.
    void expect_terminal_matches_model(int rows, int columns) {
        const ScreenModel& model = screen_model();
        for (int row = 1; row <= 25 && origin_ + row <= rows; ++row) {
            for (int column = 1; column <= 80 && column <= columns; ++column) {
                // What an unwritten cell shows is left over from before, and the model has no
                // record of it.
                if (!model.written[row - 1][column - 1]) {
                    continue;
                }
                const ScreenCell& expected = model.cells[row - 1][column - 1];
                const VTermScreenCell shown = emulator_->cell(origin_ + row, column);
                // libvterm reports a cell that holds nothing as 0, which looks like a blank.
                const char32_t glyph = shown.chars[0] == 0 ? U' ' : shown.chars[0];
                ASSERT_EQ(glyph, cp437_glyph(expected.character))
                    << "row " << row << " column " << column;
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shown.fg));
                // PC colours have blue in bit 0 and red in bit 2, ANSI the other way round.
                // Attribute 0x1E has foreground 6, which maps to 3, plus 8 for bright: index 11.
                // Background 1 maps to 4.
                ASSERT_EQ(shown.fg.indexed.idx,
                          (expected.attribute & 8) + pc_to_ansi[expected.attribute & 7])
                    << "row " << row << " column " << column;
                ASSERT_EQ(shown.bg.indexed.idx, pc_to_ansi[(expected.attribute >> 4) & 7]);
                ASSERT_EQ(shown.attrs.blink != 0, (expected.attribute & 0x80) != 0);
                // Brightness has to come from the colour index, since many terminals also change
                // the font for bold.
                ASSERT_EQ(shown.attrs.bold, 0u);
            }
        }
    }

    std::unique_ptr<Emulator> emulator_;
    std::string last_paint_;
    int origin_ = 0;
};

TEST_F(PainterTest, EmulatorShowsTheModelAfterEveryOperationOfARandomRun) {
    // A fixed seed lets the same build reach a failing step again.
    std::mt19937 random(20241222);
    start(25, 80, 1, 1);
    clear_screen();
    for (int step = 0; step < 1500; ++step) {
        const int choice = static_cast<int>(random() % 100);
        if (choice < 45) {
            // Lengths run from 0 to 89, so some strings are empty and some are longer than a row.
            std::string text(random() % 90, ' ');
            // Few distinct bytes, so a cell often gets back what it held
            // before: the painter must know what the terminal shows.
            static constexpr char alphabet[] = "ab \x01\xdb\x82\t";
            for (char& byte : text) {
                byte = random() % 20 == 0 ? static_cast<char>(random() % 256)
                                          : alphabet[random() % (sizeof alphabet - 1)];
                if (byte == 12) {
                    byte = 'L';  // a clear screen now and then is enough
                }
            }
            print_text(Text(text));
        } else if (choice < 60) {
            print_newline();
        } else if (choice < 75) {
            set_color(color_foreground | color_background, static_cast<std::int16_t>(random() % 3),
                      static_cast<std::int16_t>(random() % 2), 0);
            if (random() % 4 == 0) {
                // Foregrounds 16 to 31 are the blinking ones.
                set_color(color_foreground, static_cast<std::int16_t>(random() % 32), 0, 0);
            }
        } else if (choice < 95) {
            write_char(static_cast<unsigned char>(random() % 32 == 12 ? 11 : random() % 32));
        } else if (choice < 97) {
            write_child_output("child line\r\n\tmore");
        } else {
            clear_screen();
        }
        SCOPED_TRACE(::testing::Message() << "step " << step);
        expect_terminal_matches_model(25, 80);
        // A failed ASSERT only leaves the helper, so without this check the run would go on
        // through the remaining steps.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(PainterTest, OnlyChangedCellsAreSentAndNothingWhenNothingChanged) {
    start(25, 80, 1, 1);
    print_text(Text(std::string(80, 'a')));
    // Leads to a show with an unchanged model, which replaces the bytes recorded for the 80
    // letters.
    restore_console_cursor(console_cursor());
    EXPECT_EQ(last_paint_, "");  // no change, no bytes
    // Character 11 moves the cursor home, so the next letter lands on a cell that already holds
    // it.
    write_char(11);
    print_text(Text("a"));  // the same character again: nothing to draw
    EXPECT_EQ(last_paint_, "");
    print_text(Text("b"));
    EXPECT_EQ(last_paint_, "\x1b[1;2Hb");
}

TEST_F(PainterTest, ScrollingMovesTheTerminalRowsInsteadOfRepaintingThem) {
    start(25, 80, 1, 1);
    clear_screen();
    // Every row gets its own letter, B to Y, so a row moved to the wrong place would show. The
    // newline after row 24 is held back for the step under test.
    for (int row = 1; row <= 24; ++row) {
        print_text(Text(std::string(70, static_cast<char>('A' + row))));
        if (row < 24) {
            print_newline();
        }
    }
    print_newline();
    expect_terminal_matches_model(25, 80);
    // One region scroll and one blank row, not 23 rows of text again.
    EXPECT_NE(last_paint_.find("\x1b[1;24r"), std::string::npos);
    // Repainting 23 rows of 70 letters would take at least 1610 bytes.
    EXPECT_LT(last_paint_.size(), 200u);
}

TEST_F(PainterTest, UnwrittenCellsKeepWhatTheTerminalShowedBefore) {
    // The two earlier lines leave the terminal's cursor on row 3, column 1, which is where the
    // program starts.
    start(25, 80, 3, 1, ColourDepth::palette16, "old line one\r\nold line two\r\n");
    print_text(Text("new"));
    const VTermScreenCell kept = emulator_->cell(1, 1);
    EXPECT_EQ(kept.chars[0], static_cast<uint32_t>('o'));
    EXPECT_EQ(emulator_->cell(3, 1).chars[0], static_cast<uint32_t>('n'));
}

TEST_F(PainterTest, TallTerminalShowsTheModelWhereTheCursorWas) {
    struct TallCase {
        int rows;
        int cursor_row;
        int origin;
        int model_row;
    };
    const TallCase cases[] = {
        {25, 25, 0, 25},   // a PC-sized terminal: row for row, row 25 inherited
        {40, 10, 0, 10},   // room below: the model starts at the top
        {40, 30, 6, 24},   // the cursor lands on the window's last row
        {40, 40, 16, 24},  // at the very bottom the model's row 25 falls off
        {20, 20, 0, 20},   // a smaller terminal shows what fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, cursor on " << c.cursor_row);
        EXPECT_EQ(origin_for_cursor(c.rows, c.cursor_row), c.origin);
        start(c.rows, 80, c.cursor_row, 1);
        EXPECT_EQ(console_state().cursor_row, c.model_row);
        print_text(Text("here"));
        EXPECT_EQ(emulator_->cell(c.cursor_row, 1).chars[0], static_cast<uint32_t>('h'));
        print_newline();
        print_text(Text("next"));
        clear_screen();
        print_text(Text("top"));
        EXPECT_EQ(emulator_->cell(c.origin + 1, 1).chars[0], static_cast<uint32_t>('t'));
        expect_terminal_matches_model(c.rows, 80);
    }
}

TEST_F(PainterTest, NarrowTerminalShowsTheLeftColumnsAndStaysConsistent) {
    start(25, 50, 1, 1);
    // 80 letters go on row 1 and 40 on row 2. A painter that sent columns 51 to 80 as well would
    // make the 50-column terminal wrap and spoil the rows below.
    print_text(Text(std::string(120, 'w')));
    print_newline();
    EXPECT_EQ(emulator_->cell(1, 50).chars[0], static_cast<uint32_t>('w'));
    EXPECT_EQ(emulator_->cell(2, 1).chars[0], static_cast<uint32_t>('w'));
    expect_terminal_matches_model(25, 50);
}

TEST_F(PainterTest, ColourDepthsGiveTheNamedSequences) {
    struct DepthCase {
        ColourDepth depth;
        std::uint8_t attribute;
        const char* sgr;
    };
    const DepthCase cases[] = {
        {ColourDepth::palette16, 0x1E, "\x1b[0;93;44m"},
        {ColourDepth::palette16, 0x8E, "\x1b[0;5;93;40m"},
        {ColourDepth::palette16, 0x07, "\x1b[0;37;40m"},
        {ColourDepth::palette16, 0x64, "\x1b[0;31;43m"},
        {ColourDepth::none, 0x1E, "\x1b[0m"},
        {ColourDepth::none, 0x8E, "\x1b[0;5m"},
        {ColourDepth::rgb24, 0x06, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
    };
    for (const auto& c : cases) {
        // A new painter for each case has sent no attribute yet, so it must send one even if it
        // equals the last case's.
        start(25, 80, 1, 1, c.depth);
        set_console_attribute(c.attribute);
        print_text(Text("x"));
        EXPECT_NE(last_paint_.find(c.sgr), std::string::npos) << c.sgr;
    }
}

TEST_F(PainterTest, CursorIsHiddenWhileCellsAreWrittenAndShownOnlyWhenTheModelSaysSo) {
    start(25, 80, 1, 1);
    print_text(Text("a"));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(last_paint_.rfind("\x1b[?25l", 0), 0u);  // hidden first
    EXPECT_FALSE(emulator_->cursor_visible());
    screen_model().state.cursor_visible = true;
    // The flag was set straight in the model; this call gets it shown without changing any cell.
    restore_console_cursor(console_cursor());
    EXPECT_TRUE(emulator_->cursor_visible());
    EXPECT_EQ(emulator_->cursor().col, 1);
    print_text(Text("b"));  // an echo while typing: hidden, drawn, shown again
    EXPECT_EQ(last_paint_, "\x1b[?25lb\x1b[?25h");  // already in place: no CUP
    EXPECT_TRUE(emulator_->cursor_visible());
    EXPECT_EQ(emulator_->cursor().col, 2);
}

TEST_F(PainterTest, EndLeavesTheCursorAfterTheLastTextAndShown) {
    start(25, 80, 1, 1);
    print_text(Text("abc"));
    restore_console_display();
    EXPECT_TRUE(emulator_->cursor_visible());
    EXPECT_EQ(emulator_->cursor().row, 0);
    EXPECT_EQ(emulator_->cursor().col, 3);
}

TEST_F(PainterTest, EndInThePendingScrollStateWaitsToWrapLikeThePcScreen) {
    start(25, 80, 24, 1);
    print_text(Text(std::string(80, 'z')));
    restore_console_display();
    // What the shell writes next starts on the following row, row 24 intact.
    emulator_->feed("$");
    // If the painter had left the cursor on the last z instead of past it, the $ would have
    // replaced that z.
    EXPECT_EQ(emulator_->cell(25, 1).chars[0], static_cast<uint32_t>('$'));
    EXPECT_EQ(emulator_->cell(24, 80).chars[0], static_cast<uint32_t>('z'));
}

}  // namespace
}  // namespace kevorta::host
