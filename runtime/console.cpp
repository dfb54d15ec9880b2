// The screen model: output to the 25-row text screen with the PC's rules
// (text window of rows 1-24, delayed scroll at the bottom-right cell, tab
// stops, the control characters), and the hand-over to a child program.
#include "runtime/console.h"

#include <string>
#include <utility>

#include "runtime/console_screen.h"

namespace kevorta {
namespace {

ScreenModel model;
std::unique_ptr<ConsoleDisplay> display;

ConsoleState& state() {
    return model.state;
}

int last_column() {
    return state().columns;
}

void put_cell(int row, int column, unsigned char character) {
    model.cells[row - 1][column - 1] = ScreenCell{character, state().attribute};
    model.written[row - 1][column - 1] = true;
}

void fill_row(int row) {
    for (int column = 1; column <= last_column(); ++column) {
        put_cell(row, column, ' ');
    }
}

// Rows 2-24 move up to rows 1-23; row 24 is blanked in the current
// attribute; row 25 is never touched.
void scroll_window() {
    for (int row = 1; row < text_window_rows; ++row) {
        model.cells[row - 1] = model.cells[row];
        model.written[row - 1] = model.written[row];
    }
    fill_row(text_window_rows);
    if (display) {
        display->window_scrolled(model);
    }
}

void line_end() {
    if (state().cursor_row >= text_window_rows) {
        scroll_window();
        state().cursor_row = text_window_rows;
    } else {
        ++state().cursor_row;
    }
    state().cursor_column = 1;
}

// A visible character at the cursor; `more` tells whether further bytes of
// the same output operation follow, which decides between scrolling now and
// the pending-scroll state.
void put_visible(unsigned char byte, bool more) {
    put_cell(state().cursor_row, state().cursor_column, byte);
    ++state().cursor_column;
    if (state().cursor_column <= last_column()) {
        return;
    }
    if (state().cursor_row < text_window_rows) {
        ++state().cursor_row;
        state().cursor_column = 1;
        return;
    }
    // The next row would be below the text window (also from an inherited
    // row 25): the window scrolls, now or at the next output operation.
    state().cursor_row = text_window_rows;
    if (more) {
        scroll_window();
        state().cursor_column = 1;
    } else {
        state().cursor_column = 0;
    }
}

void clear_cells() {
    state().cursor_row = 1;
    state().cursor_column = 1;
    for (int row = 1; row <= screen_rows; ++row) {
        fill_row(row);
    }
    state().cursor_row = 1;
    state().cursor_column = 1;
}

void put_byte(unsigned char byte, bool more) {
    ConsoleState& s = state();
    switch (byte) {
        case 7:
            if (display) {
                display->ring_bell();
            }
            return;
        case 9: {
            // Blanks up to the next column 1 + 8k (9, 17, 25, ...); at least one.
            const int column = s.cursor_column;
            int stop = ((column - 1) / 8 + 1) * 8 + 1;
            if (stop > last_column() + 1) {
                stop = last_column() + 1;
            }
            const int blanks = stop - column;
            for (int i = 0; i < blanks; ++i) {
                put_visible(' ', more || i + 1 < blanks);
            }
            return;
        }
        case 10:
        case 13:
            line_end();
            return;
        case 11:
            s.cursor_row = 1;
            s.cursor_column = 1;
            return;
        case 12:
            clear_cells();
            return;
        case 28:
            if (s.cursor_column < last_column()) {
                ++s.cursor_column;
            } else if (s.cursor_row < text_window_rows) {
                ++s.cursor_row;
                s.cursor_column = 1;
            }
            return;
        case 29:
            if (s.cursor_column > 1) {
                --s.cursor_column;
            } else if (s.cursor_row > 1) {
                --s.cursor_row;
                s.cursor_column = static_cast<std::uint8_t>(last_column());
            }
            return;
        case 30:
            if (s.cursor_row > 1) {
                --s.cursor_row;
            }
            return;
        case 31:
            if (s.cursor_row < text_window_rows) {
                ++s.cursor_row;
            }
            return;
        default:
            put_visible(byte, more);
            return;
    }
}

void begin_output_operation() {
    if (state().cursor_column == 0) {
        scroll_window();
        state().cursor_row = text_window_rows;
        state().cursor_column = 1;
    }
}

void end_output_operation() {
    if (display) {
        display->show(model);
    }
}

}  // namespace

ScreenModel& screen_model() {
    return model;
}

void set_up_console(DisplayMode mode, int row, int column,
                    std::unique_ptr<ConsoleDisplay> new_display) {
    model = ScreenModel{};
    model.state.mode = mode;
    model.state.columns = mode == DisplayMode::color40x25 ? 40 : 80;
    model.state.rows = screen_rows;
    if (row < 1 || row > screen_rows) {
        row = row < 1 ? 1 : screen_rows;
    }
    if (column < 1 || column > model.state.columns) {
        column = column < 1 ? 1 : model.state.columns;
    }
    model.state.cursor_row = static_cast<std::uint8_t>(row);
    model.state.cursor_column = static_cast<std::uint8_t>(column);
    for (auto& cells : model.cells) {
        cells.fill(ScreenCell{});
    }
    display = std::move(new_display);
}

ConsoleDisplay* console_display() {
    return display.get();
}

void restore_console_display() {
    if (display) {
        model.state.cursor_visible = true;
        display->restore(model);
        display.reset();
    }
}

const ConsoleState& console_state() {
    return model.state;
}

ScreenCell screen_cell(int row, int column) {
    if (row < 1 || row > screen_rows || column < 1 || column > screen_max_columns) {
        return ScreenCell{};
    }
    return model.cells[row - 1][column - 1];
}

void write_output_operation(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    begin_output_operation();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        put_byte(static_cast<unsigned char>(bytes[i]), i + 1 < bytes.size());
    }
    end_output_operation();
}

void set_console_attribute(std::uint8_t attribute) {
    model.state.attribute = attribute;
}

void clear_screen() {
    clear_cells();
    end_output_operation();
}

void set_color(unsigned parts, std::int16_t foreground, std::int16_t background,
               std::int16_t border, const CallSite& site) {
    ConsoleState& s = state();
    // Each part is checked and applied in turn: one given before a failing
    // part stays applied.
    if ((parts & color_foreground) != 0) {
        const auto value = static_cast<std::uint16_t>(foreground);
        if (value > 31) {
            raise_error(error::illegal_function_call, site);
        }
        const auto blink = static_cast<std::uint8_t>(value >= 16 ? 0x80 : 0);
        s.attribute = static_cast<std::uint8_t>((s.attribute & 0x70) | (value & 0x0F) | blink);
    }
    if ((parts & color_background) != 0) {
        const auto value = static_cast<std::uint16_t>(background);
        if (value > 15) {
            raise_error(error::illegal_function_call, site);
        }
        s.attribute = static_cast<std::uint8_t>((s.attribute & 0x8F) | ((value & 0x07) << 4));
    }
    if ((parts & color_border) != 0) {
        const auto value = static_cast<std::uint16_t>(border);
        if (value > 15) {
            raise_error(error::illegal_function_call, site);
        }
        // A terminal has no border: the colour is only remembered.
        s.border = value;
    }
}

void print_text(const Text& text, const CallSite& /*site*/) {
    const int length = static_cast<int>(text.size());
    if (length == 0) {
        return;
    }
    // Line-fit rule: a text that would not fit on the rest of the row but
    // would fit on an empty one starts on a new row.
    const int column = state().cursor_column;
    if (column + length - 1 > last_column() && length <= last_column()) {
        // The line end and the text reach the screen together.
        std::string with_line_end = "\r";
        with_line_end += text.view();
        write_output_operation(with_line_end);
        return;
    }
    write_output_operation(text.view());
}

void print_newline() {
    write_char(13);
}

void write_char(unsigned char byte) {
    const char character = static_cast<char>(byte);
    write_output_operation(std::string_view(&character, 1));
}

namespace {

// Line feed of a teletype: one row down, the column kept.
void child_line_feed() {
    ConsoleState& s = state();
    if (s.cursor_row >= text_window_rows) {
        scroll_window();
        s.cursor_row = text_window_rows;
    } else {
        ++s.cursor_row;
    }
}

void child_visible(unsigned char byte) {
    ConsoleState& s = state();
    put_cell(s.cursor_row, s.cursor_column, byte);
    ++s.cursor_column;
    // A teletype wraps at once: there is no delayed scroll here.
    if (s.cursor_column > last_column()) {
        s.cursor_column = 1;
        child_line_feed();
    }
}

ChildOutputObserver child_output_observer = nullptr;
void* child_output_context = nullptr;

}  // namespace

void observe_child_output(ChildOutputObserver observer, void* context) {
    child_output_observer = observer;
    child_output_context = context;
}

void write_child_output(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (child_output_observer != nullptr) {
        child_output_observer(bytes, child_output_context);
    }
    begin_output_operation();
    ConsoleState& s = state();
    for (const char raw : bytes) {
        const auto byte = static_cast<unsigned char>(raw);
        switch (byte) {
            case '\r':
                s.cursor_column = 1;
                break;
            case '\n':
                // Host programs end their lines with LF alone and rely on the
                // terminal to return the carriage, so LF is a whole line end.
                s.cursor_column = 1;
                child_line_feed();
                break;
            case 7:
                if (display) {
                    display->ring_bell();
                }
                break;
            case 8:
                if (s.cursor_column > 1) {
                    --s.cursor_column;
                }
                break;
            case 9:
                do {
                    child_visible(' ');
                } while (s.cursor_column != 1 && s.cursor_column % 8 != 1);
                break;
            default:
                child_visible(byte);
                break;
        }
    }
    end_output_operation();
}

CursorPlace console_cursor() {
    return CursorPlace{state().cursor_row, state().cursor_column};
}

void restore_console_cursor(CursorPlace place) {
    ConsoleState& s = state();
    s.cursor_row = place.row < 1 ? 1 : (place.row > screen_rows ? screen_rows : place.row);
    s.cursor_column =
        place.column > last_column() ? static_cast<std::uint8_t>(last_column()) : place.column;
    end_output_operation();
}

void suspend_console_for_child() {
    if (display) {
        display->suspend(model);
    }
}

void resume_console_after_child() {
    if (display) {
        display->resume(model);
    }
}

int console_terminal_descriptor() {
    return display ? display->descriptor() : -1;
}

}  // namespace kevorta
