// Runs a program on a pseudo-terminal and shows what a terminal emulator
// (libvterm) would display, so tests can check cells, colours, blink and the
// cursor exactly as the user sees them, and type keys into the program.
//
//   kevorta::testing::TerminalOptions options;
//   options.arguments = {program_path, "first-argument"};
//   options.environment = {{"KEVORTA_CONSOLE", "/dev/tty"}};
//   kevorta::testing::TerminalSession terminal(options);
//   ASSERT_TRUE(terminal.wait_for_text("? "));
//   terminal.send("abc\r");
//   ASSERT_TRUE(terminal.wait_for_exit());
//   EXPECT_EQ(terminal.row_text(3), "...");
//
// Rows and columns are 1-based everywhere, like the console's own. No wait
// ever hangs: each has a deadline and reports whether it was met.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kevorta::testing {

struct TerminalOptions {
    // arguments[0] is the program's path (not searched on PATH) and its argv[0].
    std::vector<std::string> arguments;
    // Added to (or replacing entries of) the test's own environment. TERM is
    // "xterm-256color" and NO_COLOR / COLORTERM are unset unless given here.
    std::vector<std::pair<std::string, std::string>> environment;
    // Names removed from the environment (e.g. "NO_COLOR", "KEVORTA_CONSOLE").
    std::vector<std::string> unset_environment;
    // The program's current directory; empty keeps the test's.
    std::filesystem::path working_directory;
    int rows = 25;
    int columns = 80;
    // Bytes the terminal shows before the program starts, as if earlier
    // output had left them there (e.g. "C:\\>ke-vorta\r\n"). The program's
    // cursor-position query then reports where they left the cursor.
    std::string prefill;
    // Standard input / output of the program: empty means the terminal
    // itself; otherwise a file opened for reading / created for writing.
    std::filesystem::path standard_input;
    std::filesystem::path standard_output;
    // Answer ESC[6n like a real terminal. Off: the program gets no answer.
    bool answer_cursor_reports = true;
};

// One screen cell as the emulator holds it.
struct TerminalCell {
    char32_t character = U' ';  // a never-written cell reads as a blank
    int foreground = -1;        // palette index 0-15; -1 the default colour, -2 an RGB colour
    int background = -1;        // palette index 0-15; -1 the default colour, -2 an RGB colour
    // The colours as the emulator would draw them, 0xRRGGBB (its own
    // palette for indexed colours).
    std::uint32_t foreground_rgb = 0;
    std::uint32_t background_rgb = 0;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
};

struct TerminalCursor {
    int row = 1;
    int column = 1;
    bool visible = true;
};

class TerminalSession {
  public:
    static constexpr std::chrono::milliseconds default_deadline{10000};

    // Starts the program; throws std::runtime_error when it cannot.
    explicit TerminalSession(const TerminalOptions& options);
    // Kills the program if it still runs.
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Writes bytes to the terminal's keyboard side (keys typed by the user).
    void send(std::string_view bytes);

    // Reads the program's output until `text` (UTF-8) appears on one screen
    // row, the program ends, or the deadline passes. True when it appeared.
    bool wait_for_text(std::string_view text,
                       std::chrono::milliseconds deadline = default_deadline);
    // Reads output until `condition` holds (checked after every chunk).
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = default_deadline);
    // Reads output until the program has exited and everything it wrote is
    // on the screen. True when it exited in time.
    bool wait_for_exit(std::chrono::milliseconds deadline = default_deadline);

    bool exited() const { return exited_; }
    // Exit code after a normal exit, 128 + signal number after a killing
    // signal, -1 while the program runs.
    int exit_status() const { return exit_status_; }
    pid_t pid() const { return pid_; }
    // Sends a signal to the program.
    void signal(int number);
    // Changes the terminal's size as a window resize does (the program gets
    // SIGWINCH); the emulator keeps what it showed.
    void resize(int rows, int columns);

    TerminalCell cell(int row, int column) const;
    TerminalCursor cursor() const;
    // The row as UTF-8, every column included (trailing blanks kept).
    std::string row_text(int row) const;
    // All rows, trailing blanks removed, each followed by "\n".
    std::string screen_text() const;
    // Number of bells the program rang.
    int bells() const;
    // Every byte the program wrote to the terminal, in order.
    const std::string& raw_output() const { return raw_output_; }
    // The terminal's modes as the program left them (readable after it ended,
    // e.g. to check that echo and line editing were restored).
    termios modes() const;
    int rows() const { return rows_; }
    int columns() const { return columns_; }

  private:
    // Moves waiting output into the emulator; waits at most `timeout` for it.
    void pump(std::chrono::milliseconds timeout);
    void reap();

    struct Emulator;
    std::unique_ptr<Emulator> emulator_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool drained_ = false;
    int exit_status_ = -1;
    int rows_ = 25;
    int columns_ = 80;
    std::string raw_output_;
};

}  // namespace kevorta::testing
