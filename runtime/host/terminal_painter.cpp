#include "runtime/host/terminal_painter.h"

#include <algorithm>

#include "runtime/host/glyphs.h"

namespace kevorta::host {
namespace {

// The PC numbers its colours blue-green-red, terminals red-green-blue.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC's own colours, for terminals that take 24-bit colour.
constexpr unsigned char pc_rgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

void append_number(std::string& out, int value) {
    out += std::to_string(value);
}

void append_rgb(std::string& out, int selector, int colour) {
    out += ';';
    append_number(out, selector);
    out += ";2";
    for (const unsigned char part : pc_rgb[colour]) {
        out += ';';
        append_number(out, part);
    }
}

const char* const hide_cursor = "\x1b[?25l";
const char* const show_cursor = "\x1b[?25h";

}  // namespace

int origin_for_cursor(int terminal_rows, int cursor_row) {
    // A terminal of 25 rows or fewer shows the model row for row, like the
    // PC. A taller one places the model so the cursor falls inside rows
    // 1-24; on the terminal's last row that leaves the model's row 25 below
    // the terminal, where only a blank fill can ever go.
    if (terminal_rows <= screen_rows) {
        return 0;
    }
    return std::clamp(cursor_row - text_window_rows, 0, terminal_rows - text_window_rows);
}

TerminalPainter::TerminalPainter(int terminal_rows, int terminal_columns, int origin,
                                 ColourDepth depth)
    : terminal_rows_(terminal_rows),
      terminal_columns_(terminal_columns),
      origin_(origin),
      depth_(depth) {}

void TerminalPainter::resize(int terminal_rows, int terminal_columns) {
    terminal_rows_ = terminal_rows;
    terminal_columns_ = terminal_columns;
    origin_ = std::clamp(origin_, 0, std::max(0, terminal_rows - text_window_rows));
    forget();
}

void TerminalPainter::forget() {
    for (auto& row : shown_) {
        for (auto& cell : row) {
            cell.known = false;
        }
    }
    pending_scrolls_ = 0;
    cursor_row_ = -1;
    cursor_column_ = -1;
    attribute_ = -1;
    cursor_visible_ = -1;
}

void TerminalPainter::begin_with_line_end() {
    line_end_first_ = true;
}

void TerminalPainter::bell() {
    ++pending_bells_;
}

int TerminalPainter::visible_rows() const {
    return std::clamp(terminal_rows_ - origin_, 0, screen_rows);
}

int TerminalPainter::visible_columns(const ScreenModel& model) const {
    return std::min<int>(terminal_columns_, model.state.columns);
}

void TerminalPainter::window_scrolled() {
    const int bottom = std::min(text_window_rows, visible_rows());
    if (bottom < 2) {
        forget();
        return;
    }
    // The terminal scrolls the same rows (see emit_scrolls): what it showed
    // moves with them, and the new bottom row is painted from the model.
    for (int row = 0; row + 1 < bottom; ++row) {
        shown_[row] = shown_[row + 1];
    }
    for (auto& cell : shown_[bottom - 1]) {
        cell.known = false;
    }
    ++pending_scrolls_;
}

void TerminalPainter::emit_scrolls(std::string& out) {
    if (pending_scrolls_ == 0) {
        return;
    }
    const int bottom = std::min(text_window_rows, visible_rows());
    // A line feed at the bottom of a scroll region (DECSTBM) over the text
    // window; row 25 and the rows outside the model stay where they are.
    out += "\x1b[";
    append_number(out, origin_ + 1);
    out += ';';
    append_number(out, origin_ + bottom);
    out += 'r';
    cursor_row_ = -1;
    move_to(out, origin_ + bottom, 1);
    out.append(static_cast<std::size_t>(std::min(pending_scrolls_, text_window_rows)), '\n');
    out += "\x1b[r";
    cursor_row_ = -1;
    cursor_column_ = -1;
    pending_scrolls_ = 0;
}

void TerminalPainter::move_to(std::string& out, int row, int column) {
    if (row == cursor_row_ && column == cursor_column_) {
        return;
    }
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += 'H';
    cursor_row_ = row;
    cursor_column_ = column;
}

void TerminalPainter::set_attribute(std::string& out, std::uint8_t attribute) {
    if (attribute == attribute_) {
        return;
    }
    // Each change starts from a reset, so no earlier state can leak through.
    out += "\x1b[0";
    if ((attribute & 0x80) != 0) {
        out += ";5";
    }
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    switch (depth_) {
        case ColourDepth::none:
            break;
        case ColourDepth::palette16:
            out += ';';
            append_number(out, (foreground < 8 ? 30 : 90) + pc_to_ansi[foreground & 7]);
            out += ';';
            append_number(out, 40 + pc_to_ansi[background]);
            break;
        case ColourDepth::rgb24:
            append_rgb(out, 38, foreground);
            append_rgb(out, 48, background);
            break;
    }
    out += 'm';
    attribute_ = attribute;
}

bool TerminalPainter::needs_paint(const ScreenModel& model, int row, int column) const {
    if (!model.written[row][column]) {
        return false;  // never written: what the terminal showed stays
    }
    const Shown& shown = shown_[row][column];
    const ScreenCell& cell = model.cells[row][column];
    return !shown.known || shown.cell.character != cell.character ||
           shown.cell.attribute != cell.attribute;
}

// Sending a few unchanged cells again is shorter than a cursor movement
// over them, when the cursor is already there and nothing else changes.
bool TerminalPainter::cheaper_to_resend(const ScreenModel& model, int row, int column,
                                        int columns) const {
    constexpr int longest_gap = 5;
    if (cursor_row_ != origin_ + row + 1 || cursor_column_ != column + 1) {
        return false;
    }
    for (int next = column; next < columns && next < column + longest_gap; ++next) {
        const ScreenCell& cell = model.cells[row][next];
        if (needs_paint(model, row, next)) {
            return next > column;
        }
        if (!model.written[row][next] || cell.attribute != attribute_ ||
            !glyph_advance_is_certain(cell.character) || next + 1 >= terminal_columns_) {
            return false;
        }
    }
    return false;
}

void TerminalPainter::paint_cells(std::string& out, const ScreenModel& model) {
    const int rows = visible_rows();
    const int columns = visible_columns(model);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (!needs_paint(model, row, column) &&
                !cheaper_to_resend(model, row, column, columns)) {
                continue;
            }
            const ScreenCell& cell = model.cells[row][column];
            if (cursor_visible_ != 0) {
                out += hide_cursor;  // never a cursor flying over the cells
                cursor_visible_ = 0;
            }
            move_to(out, origin_ + row + 1, column + 1);
            set_attribute(out, cell.attribute);
            out += cp437_utf8(cell.character);
            shown_[row][column] = Shown{true, cell};
            // Trust the terminal's advance only for ASCII and short of the
            // last column (which leaves it waiting to wrap).
            if (glyph_advance_is_certain(cell.character) && column + 1 < terminal_columns_) {
                ++cursor_column_;
            } else {
                cursor_row_ = -1;
                cursor_column_ = -1;
            }
        }
    }
}

std::pair<int, int> TerminalPainter::cursor_place(const ScreenModel& model) const {
    int row = model.state.cursor_row;
    int column = model.state.cursor_column;
    if (column == 0) {  // pending scroll: the cursor waits after the last cell
        row = text_window_rows;
        column = model.state.columns;
    }
    row = std::clamp(origin_ + row, 1, std::max(1, terminal_rows_));
    column = std::clamp(column, 1, std::max(1, terminal_columns_));
    return {row, column};
}

std::string TerminalPainter::paint(const ScreenModel& model, bool force_cursor) {
    std::string out;
    if (line_end_first_) {
        out += "\r\n";
        line_end_first_ = false;
        cursor_row_ = -1;
        cursor_column_ = -1;
    }
    if (pending_scrolls_ > 0) {
        if (cursor_visible_ != 0) {
            out += hide_cursor;
            cursor_visible_ = 0;
        }
        emit_scrolls(out);
    }
    paint_cells(out, model);
    for (; pending_bells_ > 0; --pending_bells_) {
        out += '\a';
    }
    const bool want_visible = force_cursor || model.state.cursor_visible;
    if (want_visible) {
        const auto [row, column] = cursor_place(model);
        move_to(out, row, column);
        if (cursor_visible_ != 1) {
            out += show_cursor;
            cursor_visible_ = 1;
        }
    } else if (cursor_visible_ != 0) {
        out += hide_cursor;
        cursor_visible_ = 0;
    }
    return out;
}

std::string TerminalPainter::hand_over(const ScreenModel& model) {
    std::string out = paint(model, true);
    out += "\x1b[0m";
    attribute_ = -1;
    return out;
}

std::string TerminalPainter::finish(const ScreenModel& model) {
    std::string out = paint(model);
    out += "\x1b[0m";
    attribute_ = -1;
    const auto [row, column] = cursor_place(model);
    if (model.state.cursor_column == 0 && terminal_columns_ == model.state.columns &&
        model.written[text_window_rows - 1][column - 1] && row == origin_ + text_window_rows) {
        // Pending scroll: write the last cell again so the terminal, too,
        // waits to wrap there; what follows the program starts a new line.
        const ScreenCell& cell = model.cells[text_window_rows - 1][column - 1];
        move_to(out, row, column);
        set_attribute(out, cell.attribute);
        out += cp437_utf8(cell.character);
        out += "\x1b[0m";
    } else if (model.state.cursor_column == 0) {
        move_to(out, row, std::min(column + 1, terminal_columns_));
    } else {
        move_to(out, row, column);
    }
    if (cursor_visible_ != 1) {
        out += show_cursor;
    }
    cursor_visible_ = 1;
    cursor_row_ = -1;
    cursor_column_ = -1;
    attribute_ = -1;
    return out;
}

}  // namespace kevorta::host
