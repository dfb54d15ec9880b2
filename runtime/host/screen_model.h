// The screen as data: the cells and state the console model holds, and the
// narrow interface through which a display (a real terminal) follows it.
// They live here, below the console, so that the host code which draws or
// dumps a screen needs nothing of the runtime above it.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/host/keyboard.h"

namespace kevorta {

enum class DisplayMode : std::uint8_t { color40x25, color80x25, mono80x25 };

struct ConsoleState {
    DisplayMode mode = DisplayMode::color80x25;
    std::uint8_t columns = 80;
    std::uint8_t rows = 25;
    std::uint8_t cursor_row = 1;     // 1-based; 1..24, 25 only when inherited at start-up
    std::uint8_t cursor_column = 1;  // 1-based; 0 is the pending-scroll state
    std::uint8_t attribute = 7;      // bits 0-3 foreground, 4-6 background, 7 blink
    std::uint16_t border = 0;
    bool cursor_visible = false;
    bool snow_checking = false;
};

// One cell of the screen.
struct ScreenCell {
    unsigned char character = ' ';
    std::uint8_t attribute = 7;
};

inline constexpr int screen_rows = 25;
inline constexpr int screen_max_columns = 80;
inline constexpr int text_window_rows = 24;

struct ScreenModel {
    ConsoleState state;
    // [row - 1][column - 1]; only the first `state.columns` columns are used.
    std::array<std::array<ScreenCell, screen_max_columns>, screen_rows> cells{};
    // Cells the program has written (clear and scroll fill included). A
    // display paints only these, so what a terminal showed before the
    // program stays until the program covers it.
    std::array<std::array<bool, screen_max_columns>, screen_rows> written{};
};

// What follows the model on a screen. The model calls it; it never calls
// back into the model except to read it.
class ConsoleDisplay {
  public:
    virtual ~ConsoleDisplay() = default;
    // The model scrolled its text window (rows 1-24) up by one row.
    virtual void window_scrolled(const ScreenModel& model) = 0;
    virtual void ring_bell() = 0;
    // Shows the model as it is now (the end of an output operation).
    virtual void show(const ScreenModel& model) = 0;
    // Waits for the next key.
    virtual host::Key read_key(const ScreenModel& model) = 0;
    // The child of a shell command gets the terminal, then gives it back.
    virtual void suspend(const ScreenModel& model) = 0;
    virtual void resume(const ScreenModel& model) = 0;
    // The program ends: last screen left in place, cursor after the last
    // text and shown, modes restored.
    virtual void restore(const ScreenModel& model) = 0;
    virtual int descriptor() const = 0;
};

}  // namespace kevorta
