// The keyboard line: editing keys, the 255-byte limit, the echo on the
// screen, and the items taken from the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/console_screen.h"
#include "tests/support/expect_error.h"

namespace kevorta {
namespace {

using host::Key;

// A keyboard that types a script, and remembers whether the cursor was
// shown while it waited for each key.
struct TypedKeys {
    std::deque<Key> keys;
    std::vector<bool> cursor_shown_at_key;
    int shows = 0;
};

// Stands in for the terminal: it hands out the scripted keys and notes what the model said at that
// moment. The console takes ownership of the display, so what a test wants to look at afterwards
// is kept in the TypedKeys outside it.
class ScriptedDisplay final : public ConsoleDisplay {
  public:
    explicit ScriptedDisplay(TypedKeys* typed) : typed_(typed) {}
    void window_scrolled(const ScreenModel&) override {}
    void ring_bell() override {}
    void show(const ScreenModel&) override { ++typed_->shows; }
    Key read_key(const ScreenModel& model) override {
        typed_->cursor_shown_at_key.push_back(model.state.cursor_visible);
        // An exhausted script answers Enter, which ends the line, so a prompt that asks for more
        // keys than planned finishes instead of waiting forever.
        if (typed_->keys.empty()) {
            return Key{13, 0};
        }
        const Key key = typed_->keys.front();
        typed_->keys.pop_front();
        return key;
    }
    void suspend(const ScreenModel&) override {}
    void resume(const ScreenModel&) override {}
    void restore(const ScreenModel&) override {}
    int descriptor() const override { return -1; }

  private:
    // Not owned; it must outlive the display. TearDown sets up another console while the fixture's
    // typed_ still exists.
    TypedKeys* typed_;
};

constexpr Key backspace{8, 0};
// Keys without a character carry byte 0 and are told apart by the second number; Left erases,
// while F1 puts its byte 0 into the line.
constexpr Key left{0, 0x4B};
constexpr Key escape{27, 0};
constexpr Key f1{0, 0x3B};
constexpr Key enter{13, 0};

std::vector<Key> text_keys(const std::string& text) {
    std::vector<Key> keys;
    for (const char c : text) {
        // By way of unsigned char, so a byte above 127 does not turn negative where char is
        // signed.
        keys.push_back(Key{static_cast<unsigned char>(c), 0});
    }
    return keys;
}

// Built from the length and not as a C string, because a function key leaves a 0 byte inside the
// line.
std::string line_bytes() {
    const InputLine& line = input_line();
    return std::string(reinterpret_cast<const char*>(line.buffer.data()),
                       static_cast<std::size_t>(line.length));
}

std::string row_text(int row, int from, int count) {
    std::string text;
    for (int column = from; column < from + count; ++column) {
        text += static_cast<char>(screen_cell(row, column).character);
    }
    return text;
}

class ConsoleInput : public ::testing::Test {
  protected:
    void SetUp() override { testing::use_throwing_error_handler(); }
    void TearDown() override {
        set_up_console(DisplayMode::color80x25, 1, 1);
        testing::use_default_error_handler();
    }

    // Types `keys` (Enter appended) into a prompt at row 3, column 1.
    void type(const std::vector<Key>& keys,
              const char* prompt = "Path: ", bool no_question_mark = true,
              bool no_line_end = false) {
        // assign drops keys left from an earlier call, but cursor_shown_at_key goes on growing, so
        // a test that counts its entries has to call type once.
        typed_.keys.assign(keys.begin(), keys.end());
        typed_.keys.push_back(enter);
        set_up_console(DisplayMode::color80x25, 3, 1, std::make_unique<ScriptedDisplay>(&typed_));
        input_prompted_line(Text(prompt), 1, no_question_mark, no_line_end);
    }

    TypedKeys typed_;
};

struct EditCase {
    const char* rule;
    std::vector<Key> keys;
    std::string line;
    std::string screen_after_prompt;  // row 3 from column 7
};

std::vector<Key> join(std::initializer_list<std::vector<Key>> parts) {
    std::vector<Key> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(ConsoleInput, EditingKeysChangeTheLineAndTheScreen) {
    // The strings with a 0 byte are given their length, since a literal would otherwise end at
    // that byte: 3 for the line, 4 with the blank after it on the screen. Blanks at the end of a
    // screen text check that erased cells were blanked.
    const EditCase cases[] = {
        {"plain text", text_keys("C:\\SB"), "C:\\SB", "C:\\SB "},
        {"Backspace erases the last byte", join({text_keys("abc"), {backspace}}), "ab", "ab  "},
        {"Left arrow erases like Backspace", join({text_keys("abc"), {left, left}}), "a", "a   "},
        {"Backspace on an empty line does nothing", join({{backspace}, text_keys("x")}), "x", "x "},
        {"Esc erases the whole line", join({text_keys("abc"), {escape}, text_keys("d")}), "d",
         "d   "},
        {"Esc on an empty line does nothing", join({{escape}, text_keys("e")}), "e", "e "},
        {"a function key appends byte 0", join({text_keys("a"), {f1}, text_keys("b")}),
         std::string("a\0b", 3), std::string("a\0b ", 4)},
        {"a tab is kept and moves to the tab stop", join({text_keys("a\tb")}), "a\tb",
         "a b "},  // a at 7, one blank to the stop at 9, b at 9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        type(c.keys);
        EXPECT_EQ(line_bytes(), c.line);
        EXPECT_EQ(input_line().buffer[static_cast<std::size_t>(input_line().length)], 0);
        EXPECT_EQ(input_line().item_position, 0);
        EXPECT_EQ(row_text(3, 1, 6), "Path: ");
        EXPECT_EQ(row_text(3, 7, static_cast<int>(c.screen_after_prompt.size())),
                  c.screen_after_prompt);
        // Enter itself is not echoed; the line end follows.
        EXPECT_EQ(console_state().cursor_row, 4);
        EXPECT_EQ(console_state().cursor_column, 1);
    }
}

TEST_F(ConsoleInput, ThreeHundredKeysKeepTheFirst255) {
    std::string typed;
    for (int i = 0; i < 300; ++i) {
        typed += static_cast<char>('a' + i % 26);
    }
    // The empty prompt puts the first key at column 1. The last byte kept is then at row 6, column
    // 15, so the line end leads to row 7.
    type(text_keys(typed), "");
    EXPECT_EQ(line_bytes(), typed.substr(0, 255));
    // Echoed from row 3: three full rows and 15 more; the ignored keys left
    // nothing on the screen.
    EXPECT_EQ(row_text(6, 1, 16), typed.substr(240, 15) + " ");
    EXPECT_EQ(console_state().cursor_row, 7);
}

TEST_F(ConsoleInput, TheFullLineStillTakesBackspace) {
    // y and z are dropped at the limit, so Backspace takes the 255th x and not a dropped key; w
    // then fills the freed place, giving 254 x and one w.
    type(join({text_keys(std::string(255, 'x')), text_keys("yz"), {backspace}, text_keys("w")}),
         "");
    EXPECT_EQ(line_bytes(), std::string(254, 'x') + "w");
}

TEST_F(ConsoleInput, CursorIsShownOnlyWhileTheLineIsTyped) {
    type(text_keys("ab"));
    ASSERT_EQ(typed_.cursor_shown_at_key.size(), 3u);
    for (const bool shown : typed_.cursor_shown_at_key) {
        EXPECT_TRUE(shown);
    }
    EXPECT_FALSE(console_state().cursor_visible);
}

TEST_F(ConsoleInput, QuestionMarkAndLineEndUnlessSuppressed) {
    type(text_keys("ok"), "Name", false, true);
    // 4 bytes of prompt, 2 of "? " and 2 typed end at column 8; without the line end the cursor
    // stays at column 9.
    EXPECT_EQ(row_text(3, 1, 9), "Name? ok ");
    EXPECT_EQ(console_state().cursor_row, 3);
    EXPECT_EQ(console_state().cursor_column, 9);
}

TEST_F(ConsoleInput, PromptIsWrittenWithoutTheLineFitRule) {
    typed_.keys = {enter};
    // 9 bytes from column 75 would reach 83, so print_text would move them to row 4. A prompt is
    // split at the edge instead: 6 bytes in columns 75 to 80 and 3 on the next row.
    set_up_console(DisplayMode::color80x25, 3, 75, std::make_unique<ScriptedDisplay>(&typed_));
    input_prompted_line(Text("Directory"), 1, true, true);
    EXPECT_EQ(row_text(3, 75, 6), "Direct");
    EXPECT_EQ(row_text(4, 1, 3), "ory");
}

// The echo that fills the bottom-right cell waits to scroll like any other
// output; erasing that character afterwards takes the cursor back to it.
TEST_F(ConsoleInput, EchoAndErasingAtTheBottomRightCellFollowTheDelayedScroll) {
    typed_.keys = {Key{'a', 0}, backspace, Key{'z', 0}, enter};
    set_up_console(DisplayMode::color80x25, 24, 75, std::make_unique<ScriptedDisplay>(&typed_));
    input_prompted_line(Text("Path:"), 1, true, false);
    EXPECT_EQ(line_bytes(), "z");
    // "a" filled row 24 and waited; Backspace scrolled first, then stepped
    // back over it; "z" took its place; Enter's line end scrolled again.
    EXPECT_EQ(row_text(22, 75, 6), "Path:z");
    EXPECT_EQ(row_text(23, 1, 2), "  ");
    EXPECT_EQ(console_state().cursor_row, 24);
    EXPECT_EQ(console_state().cursor_column, 1);
}

// The answers to one `next_input_item` after a typed line.
struct ItemCase {
    const char* rule;
    std::string typed;
    // One entry for each call in turn on the same line, so later entries check where the call
    // before stopped: {"one", "", ""} makes three calls.
    std::vector<std::string> items;
};

TEST_F(ConsoleInput, NextInputItemTakesItemsFromTheLine) {
    // An unquoted item runs to the comma and keeps its blanks, so "a b ,c" gives "a b " and "c".
    // After a closing quote, blanks and the comma are passed over before the next item.
    const ItemCase cases[] = {
        {"only Enter", "", {""}},
        {"blanks and a comma", "  abc, def", {"abc", "def"}},
        {"a quoted item keeps its comma", "\"a,b\"", {"a,b"}},
        {"no closing quote runs to the end", "\"abc", {"abc"}},
        {"a lone quote", "\"", {""}},
        {"the rest of the line is dropped", "C:\\SB,X", {"C:\\SB"}},
        {"leading blanks go, trailing ones stay", "   C:\\SB  ", {"C:\\SB  "}},
        {"tabs are skipped before an item", "\t\tpath", {"path"}},
        {"blanks after a closing quote", "\"a\"  , b", {"a", "b"}},
        {"nothing left gives empty items", "one", {"one", "", ""}},
        {"blanks inside stay", "a b ,c", {"a b ", "c"}},
        {"an empty item between commas", ",x", {"", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        type(text_keys(c.typed));
        for (const auto& expected : c.items) {
            EXPECT_EQ(next_input_item().bytes(), expected);
        }
    }
}

// Without a terminal the line comes from standard input.
class StandardInput {
  public:
    // Writes the whole content before anybody reads, so it has to fit into the pipe's buffer or
    // the write would block. The write end is closed then, since the reader sees the end of input
    // only when no writer is left.
    explicit StandardInput(const std::string& content) {
        int pipe_ends[2];
        EXPECT_EQ(::pipe(pipe_ends), 0);
        EXPECT_EQ(::write(pipe_ends[1], content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(pipe_ends[1]);
        // Keeps the real standard input under another descriptor for the destructor to put back.
        saved_ = ::dup(STDIN_FILENO);
        EXPECT_GE(::dup2(pipe_ends[0], STDIN_FILENO), 0);
        ::close(pipe_ends[0]);
    }
    ~StandardInput() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    // A copy would put back and close the same saved descriptor a second time.
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

  private:
    int saved_ = -1;
};

TEST_F(ConsoleInput, HeadlessLinesComeFromStandardInputAndAreEchoed) {
    StandardInput input("first\r\nsecond\n" + std::string(300, 'z') + "\nlast");
    set_up_console(DisplayMode::color80x25, 1, 1);
    // CR LF and LF both end a line, and "last" counts without one. Of the 300 z the first 255 are
    // kept and the other 45 are dropped, not handed to the next prompt. Once the input is used up,
    // a prompt gives an empty line.
    const std::string expected[] = {"first", "second", std::string(255, 'z'), "last", ""};
    for (const auto& line : expected) {
        input_prompted_line(Text("> "), 1, true, false);
        EXPECT_EQ(line_bytes(), line);
    }
    EXPECT_EQ(row_text(1, 1, 8), "> first ");
    EXPECT_EQ(row_text(2, 1, 9), "> second ");
}

}  // namespace
}  // namespace kevorta
