// The console: an exact model of the PC text screen (cells, attributes,
// cursor) and the keyboard line, drawn on the local terminal when there is one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/host/screen_model.h"
#include "runtime/text.h"

namespace kevorta {

// Parts of `set_color`, combined as a mask.
enum ColorPart : unsigned {
    color_foreground = 1,
    color_background = 2,
    color_border = 4,
};

struct InputLine {
    std::array<unsigned char, 256> buffer{};  // 255 bytes and a terminating zero
    std::int16_t length = 0;
    std::int16_t item_position = 0;  // 0-based index of the next unread byte
};

const ConsoleState& console_state();
ScreenCell screen_cell(int row, int column);  // 1-based

void clear_screen();
void set_color(unsigned parts, std::int16_t foreground, std::int16_t background,
               std::int16_t border, const CallSite& site = CallSite::current());
void print_text(const Text& text, const CallSite& site = CallSite::current());
void print_newline();
// One output operation of a single byte.
void write_char(unsigned char byte);

void input_prompted_line(const Text& prompt, int variables, bool no_question_mark, bool no_line_end,
                         const CallSite& site = CallSite::current());
Text next_input_item(const CallSite& site = CallSite::current());
const InputLine& input_line();

// For a headless console, whose lines come from standard input: true when
// that input ends before its first byte. A byte read to find out is kept
// for the next line.
bool standard_input_is_empty();

// Output of a child program, written into the model as a terminal shows it (CR
// to column 1, LF to column 1 of the next row, scrolling at the bottom of the text window,
// other bytes as cells in the current attribute), as one output operation.
void write_child_output(std::string_view bytes);

// Also hands every child output written from now on to `observer` (null
// stops it), so a program can keep what a command wrote for its log: the
// screen alone may scroll it away or clear it.
using ChildOutputObserver = void (*)(std::string_view bytes, void* context);
void observe_child_output(ChildOutputObserver observer, void* context);

// Where the program's own output stands, to be put back after a child ran.
struct CursorPlace {
    std::uint8_t row;
    std::uint8_t column;
};
CursorPlace console_cursor();
void restore_console_cursor(CursorPlace place);

// Hands the local terminal to a child (cooked mode, cursor shown at the
// output position) and takes it back afterwards (raw mode, model redrawn as
// needed). `console_terminal_descriptor` is the local terminal's descriptor
// for a child's standard input, or -1 when the console is headless.
// While suspended, `write_child_output` still draws at once (the cursor
// stays shown after it); resuming paints every cell the program has written
// again, since a child may have written to the terminal itself.
void suspend_console_for_child();
void resume_console_after_child();
int console_terminal_descriptor();

}  // namespace kevorta
