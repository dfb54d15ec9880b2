// The console's screen as the runtime's own parts see it: the one model and
// the display that follows it (their types are in runtime/host/screen_model.h,
// where the terminal code that draws them can see them). Programs use
// runtime/console.h instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "runtime/console.h"
#include "runtime/host/screen_model.h"

namespace kevorta {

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
