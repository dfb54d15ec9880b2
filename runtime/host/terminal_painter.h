// What to send a terminal so it shows the screen model: only the cells that
// changed, escape sequences of ECMA-48 / xterm, glyphs as UTF-8. Pure (no
// system calls), so it can be checked against a terminal emulator directly.
#pragma once

#include <array>
#include <string>

#include "runtime/host/screen_model.h"

namespace kevorta::host {

enum class ColourDepth {
    none,       // NO_COLOR: blink only
    palette16,  // the terminal's own 16 colours (SGR 30-37, 90-97, 40-47)
    rgb24,      // the exact PC colours (SGR 38;2 / 48;2)
};

class TerminalPainter {
  public:
    // The model's row r is shown on terminal row `origin` + r (both 1-based).
    TerminalPainter(int terminal_rows, int terminal_columns, int origin, ColourDepth depth);

    // The terminal changed size: everything is painted again.
    void resize(int terminal_rows, int terminal_columns);
    // The model's text window scrolled up one row.
    void window_scrolled();
    void bell();
    // Everything the model has written is painted again (the terminal may
    // have been changed behind our back).
    void forget();
    // The first output starts on a fresh terminal line (no cursor report).
    void begin_with_line_end();

    // Bytes that bring the terminal from what it shows to `model`, the cursor
    // placed and shown or hidden as the model says (`force_cursor` shows it
    // whatever the model says, for a child program). Empty when nothing is
    // to be done.
    std::string paint(const ScreenModel& model, bool force_cursor = false);
    // A child program gets the terminal: paint, cursor shown at the output
    // position, attributes reset so the child starts from the default.
    std::string hand_over(const ScreenModel& model);
    // The end: paint, reset the attributes, show the cursor after the last
    // text.
    std::string finish(const ScreenModel& model);

    int origin() const { return origin_; }
    // The terminal row and column where the model's cursor is shown.
    std::pair<int, int> cursor_place(const ScreenModel& model) const;

  private:
    struct Shown {
        bool known = false;
        ScreenCell cell;
    };
    void move_to(std::string& out, int row, int column);
    void set_attribute(std::string& out, std::uint8_t attribute);
    void emit_scrolls(std::string& out);
    void paint_cells(std::string& out, const ScreenModel& model);
    bool needs_paint(const ScreenModel& model, int row, int column) const;
    bool cheaper_to_resend(const ScreenModel& model, int row, int column, int columns) const;
    int visible_rows() const;
    int visible_columns(const ScreenModel& model) const;

    int terminal_rows_;
    int terminal_columns_;
    int origin_;
    ColourDepth depth_;
    std::array<std::array<Shown, screen_max_columns>, screen_rows> shown_{};
    int pending_scrolls_ = 0;
    int pending_bells_ = 0;
    bool line_end_first_ = false;
    // What the terminal is known to be in; -1 / false: not known.
    int cursor_row_ = -1;
    int cursor_column_ = -1;
    int attribute_ = -1;
    int cursor_visible_ = -1;
};

// Terminal origin for a model shown on a terminal of `terminal_rows` whose
// cursor stands on `cursor_row`: the cursor lands inside the text window
// where the terminal is tall enough.
int origin_for_cursor(int terminal_rows, int cursor_row);

}  // namespace kevorta::host
