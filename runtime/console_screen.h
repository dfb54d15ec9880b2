// The console's screen as the runtime's own parts see it: the cells behind
// `ConsoleState`, and the narrow interface through which a display (a real
// terminal) follows the model. Programs use runtime/console.h instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "runtime/console.h"
#include "runtime/host/keyboard.h"

namespace kevorta {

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

// The one model of the program.
ScreenModel& screen_model();

// Starts a fresh model (blank cells in attribute 7, nothing written) in
// `mode` with the cursor at `row`, `column`; `display` (null: headless)
// follows it from now on. Start-up calls this once; tests call it to begin
// from a known screen.
void set_up_console(DisplayMode mode, int row, int column,
                    std::unique_ptr<ConsoleDisplay> display = nullptr);
ConsoleDisplay* console_display();
// Ends the display as a program end does; the model stays.
void restore_console_display();

// Writes `bytes` as one output operation (pending scroll first, then each
// byte through the write rules). Used for the error report, which must not
// go through the line-fit rule.
void write_output_operation(std::string_view bytes);
// Sets the attribute directly, as the error report does.
void set_console_attribute(std::uint8_t attribute);

}  // namespace kevorta
