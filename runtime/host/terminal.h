// The console's display and keyboard on a real terminal: the model drawn with
// escape sequences, keys read in raw mode and decoded, and the terminal put
// back as it was on every way out.
#pragma once

#include <termios.h>

#include <deque>
#include <memory>
#include <string>

#include "runtime/host/keyboard.h"
#include "runtime/host/screen_model.h"
#include "runtime/host/terminal_painter.h"

namespace kevorta::host {

// How long the terminal has to answer the cursor-position query at start-up,
// and how long an Esc waits for the rest of a key sequence.
inline constexpr int cursor_report_timeout_ms = 400;
inline constexpr int escape_timeout_ms = 50;

class Terminal final : public ConsoleDisplay {
  public:
    // Opens `device` and takes it over: raw mode, the cursor position asked
    // for. Null when it cannot serve as the console (cannot be opened, is
    // not a terminal, or belongs to another foreground job); `*row`/`*column`
    // receive where the model's cursor starts; `*why` (when given) says in
    // a few words why a null was returned.
    static std::unique_ptr<Terminal> open(const std::string& device, int columns, int* row,
                                          int* column, std::string* why = nullptr);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void window_scrolled(const ScreenModel& model) override;
    void ring_bell() override;
    void show(const ScreenModel& model) override;
    Key read_key(const ScreenModel& model) override;
    void suspend(const ScreenModel& model) override;
    void resume(const ScreenModel& model) override;
    void restore(const ScreenModel& model) override;
    int descriptor() const override { return fd_; }

  private:
    Terminal(int fd, const termios& original, int rows, int columns, ColourDepth depth);
    bool enter_raw_mode();
    // Writes all of `bytes`, waiting while the terminal is full; a hung-up
    // terminal is marked broken and the model goes on alone.
    void write_to_terminal(std::string_view bytes);
    void ask_cursor_position(int* row, int* column);
    void follow_resize(const ScreenModel& model);

    int fd_;
    termios original_;
    TerminalPainter painter_;
    KeyDecoder decoder_;
    std::deque<Key> keys_;
    std::string typeahead_;
    bool suspended_ = false;
    bool restored_ = false;
    bool broken_ = false;  // hung up: nothing more is written or read
};

// Called from a signal handler: puts the terminal of the running console back
// (attributes reset, scroll region reset, cursor shown after the model's last
// text, modes restored) with async-signal-safe calls only.
void restore_terminal_from_signal(const ScreenModel& model);

}  // namespace kevorta::host
