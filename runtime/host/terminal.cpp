/*
 * Drives a real terminal as the console: takes over its modes, asks where the cursor is, places
 * the screen model there, then turns model changes into output and incoming bytes into keys. Input
 * gathers in typeahead_, including what arrives during the cursor query, and passes through the
 * decoder into keys_. Drawing goes through the painter, while the restored_, suspended_ and
 * broken_ flags decide what a later call still does. File-level copies of the descriptor, modes
 * and origin let a signal handler put the terminal back without reaching the object.
 */
#include "runtime/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host/signal_actions.h"

namespace kevorta::host {
namespace {

// What a signal handler needs to put the terminal back; plain values only.
volatile sig_atomic_t signal_fd = -1;
// Terminal rows above the model's first row; follows the painter's origin, set in open and after a
// resize.
volatile sig_atomic_t signal_origin = 0;
termios signal_original{};

// Raised by the SIGWINCH handler and lowered in follow_resize, so measuring and redrawing stay out
// of the handler.
volatile sig_atomic_t resize_pending = 0;

void note_resize(int) {
    resize_pending = 1;
}

void terminal_size(int fd, int* rows, int* columns) {
    winsize size{};
    // A successful call can still report zero rows or columns, which counts as no answer.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        *rows = size.ws_row;
        *columns = size.ws_col;
    } else {
        *rows = screen_rows;  // a terminal that does not say is taken for a PC screen
        *columns = screen_max_columns;
    }
}

ColourDepth colour_depth() {
    // https://no-color.org: present and not empty.
    const char* no_color = std::getenv("NO_COLOR");
    // Tested ahead of COLORTERM, so NO_COLOR=1 wins even when truecolor is announced.
    if (no_color != nullptr && no_color[0] != '\0') {
        return ColourDepth::none;
    }
    const char* colorterm = std::getenv("COLORTERM");
    if (colorterm != nullptr &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return ColourDepth::rgb24;
    }
    return ColourDepth::palette16;
}

// Finds "ESC [ row ; column R" in `bytes`, removes it and returns true.
bool take_cursor_report(std::string& bytes, int* row, int* column) {
    // Tries every ESC in turn, so keys typed before the report do not hide it. From "a", ESC
    // "[12;40R", "b" it gives row 12, column 40 and leaves "ab".
    for (std::size_t start = bytes.find('\x1b'); start != std::string::npos;
         start = bytes.find('\x1b', start + 1)) {
        std::size_t i = start + 1;
        if (i >= bytes.size() || bytes[i] != '[') {
            continue;
        }
        ++i;
        int values[2] = {0, 0};
        bool ok = true;
        for (int part = 0; part < 2 && ok; ++part) {
            const std::size_t digits = i;
            // Five digits at most keep the value within 99999, so it cannot overflow; a sixth
            // digit fails the check for the separator.
            while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - digits < 5) {
                values[part] = values[part] * 10 + (bytes[i] - '0');
                ++i;
            }
            const char expected = part == 0 ? ';' : 'R';
            ok = i > digits && i < bytes.size() && bytes[i] == expected;
            // Steps over the ';' or the 'R'. After both parts i is one past the report, so i -
            // start is its full length.
            ++i;
        }
        if (ok && values[0] > 0 && values[1] > 0) {
            *row = values[0];
            *column = values[1];
            bytes.erase(start, i - start);
            return true;
        }
    }
    return false;
}

// Appends a decimal number without allocating (signal path).
char* put_number(char* out, int value) {
    char digits[12];
    int count = 0;
    // Digits come out last first and are copied back in reverse: 120 is stored as 0, 2, 1. The do
    // loop makes zero print as one digit. Expects a value that is not negative.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 11);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(const std::string& device, int columns, int* row,
                                         int* column, std::string* why) {
    const auto fail = [why](std::string reason) -> std::unique_ptr<Terminal> {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return nullptr;
    };
    // O_NOCTTY keeps the device from becoming the controlling terminal merely by being opened.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fail(std::strerror(errno));
    }
    termios original{};
    if (::tcgetattr(fd, &original) != 0) {
        ::close(fd);
        return fail("not a terminal");
    }
    // A job in the background must not take the terminal from the one in
    // the foreground (and would be stopped by SIGTTOU if it tried).
    const pid_t foreground = ::tcgetpgrp(fd);
    // A negative answer, as for a device that is not our controlling terminal, does not stop the
    // opening.
    if (foreground >= 0 && foreground != ::getpgrp()) {
        ::close(fd);
        return fail("another job has it in the foreground");
    }
    int rows = 0;
    int width = 0;
    terminal_size(fd, &rows, &width);
    // From here the object owns the descriptor. The painter it is built with has origin 0,
    // replaced below once the cursor's row is known.
    std::unique_ptr<Terminal> terminal(new Terminal(fd, original, rows, width, colour_depth()));
    if (!terminal->enter_raw_mode()) {
        // The destructor closes the descriptor.
        return fail(std::string("cannot set it to raw mode: ") + std::strerror(errno));
    }
    // The modes are copied before signal_fd, because a descriptor of 0 or more tells the signal
    // handler that there is a terminal to put back.
    signal_original = original;
    signal_fd = fd;

    struct sigaction action {};
    action.sa_handler = note_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (host::change_signal_action(SIGWINCH, &action, nullptr) != 0) {
        resize_pending = 0;  // no resize tracking; drawing still works
    }

    int report_row = 0;
    int report_column = 0;
    terminal->ask_cursor_position(&report_row, &report_column);
    bool line_end_first = false;
    if (report_row == 0) {
        // No answer: start on a fresh line at the bottom, as after a command.
        report_row = rows;
        report_column = 1;
        line_end_first = true;
    } else if (report_column > columns) {
        // Past what the model has: begin on the next line instead.
        report_row = std::min(report_row + 1, rows);
        report_column = 1;
        line_end_first = true;
    }
    report_row = std::min(report_row, rows);
    // With a 24-row text window on a 50-row terminal, a cursor on row 40 gives origin 16 and model
    // row 24; one on row 10 gives origin 0 and model row 10.
    const int origin = origin_for_cursor(rows, report_row);
    terminal->painter_ = TerminalPainter(rows, width, origin, colour_depth());
    if (line_end_first) {
        terminal->painter_.begin_with_line_end();
    }
    signal_origin = origin;
    *row = std::clamp(report_row - origin, 1, screen_rows);
    *column = report_column;
    return terminal;
}

Terminal::Terminal(int fd, const termios& original, int rows, int columns, ColourDepth depth)
    : fd_(fd), original_(original), painter_(rows, columns, 0, depth) {}

Terminal::~Terminal() {
    if (!restored_) {
        if (::tcsetattr(fd_, TCSANOW, &original_) != 0) {
            broken_ = true;
        }
    }
    // Cleared before the close, so the signal handler cannot write to a number that may by then
    // name another file.
    if (signal_fd == fd_) {
        signal_fd = -1;
    }
    ::close(fd_);
}

bool Terminal::enter_raw_mode() {
    termios raw = original_;
    // Keys one by one, no echo, CR kept as CR, no flow control; signals from
    // the keyboard (Ctrl+C) stay, but not the job stop, which would leave
    // the terminal raw behind a stopped program.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    // With both at zero a read returns at once, even with nothing to give; the waiting is done by
    // poll, which can have a time limit.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    // TCSANOW: keys typed ahead are kept.
    return ::tcsetattr(fd_, TCSANOW, &raw) == 0;
}

void Terminal::write_to_terminal(std::string_view bytes) {
    while (!bytes.empty() && !broken_) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd wait{fd_, POLLOUT, 0};
                if (::poll(&wait, 1, -1) < 0 && errno != EINTR) {
                    broken_ = true;
                }
                continue;
            }
            broken_ = true;  // hung up: the model goes on alone
            return;
        }
        // A write may take part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Leaves row and column at 0 when no answer comes, which open takes as the sign to start on a
// fresh line. Needs raw mode, since the report does not end in a line end and would otherwise be
// held back and echoed.
void Terminal::ask_cursor_position(int* row, int* column) {
    *row = 0;
    *column = 0;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) {
        return;
    }
    write_to_terminal("\x1b[6n");
    using clock = std::chrono::steady_clock;
    // A fixed end point: keys arriving meanwhile shorten the remaining wait instead of starting it
    // anew.
    const auto deadline = clock::now() + std::chrono::milliseconds(cursor_report_timeout_ms);
    while (!broken_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            return;
        }
        pollfd wait{fd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        char buffer[256];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        // Keys typed meanwhile stay for the keyboard.
        typeahead_.append(buffer, static_cast<std::size_t>(count));
        // Searches all bytes gathered so far, so a report split over two reads is found once its
        // end arrives.
        if (take_cursor_report(typeahead_, row, column)) {
            return;
        }
    }
}

void Terminal::follow_resize(const ScreenModel& model) {
    (void)model;
    if (resize_pending == 0) {
        return;
    }
    // Lowered before the size is read: a resize arriving in between raises it again and is handled
    // next time.
    resize_pending = 0;
    int rows = 0;
    int columns = 0;
    terminal_size(fd_, &rows, &columns);
    painter_.resize(rows, columns);
    signal_origin = painter_.origin();
}

void Terminal::window_scrolled(const ScreenModel& /*model*/) {
    painter_.window_scrolled();
}

void Terminal::ring_bell() {
    painter_.bell();
}

void Terminal::show(const ScreenModel& model) {
    if (restored_ || broken_) {
        return;
    }
    follow_resize(model);
    // One write for the whole output operation.
    write_to_terminal(painter_.paint(model, suspended_));
}

// Works in rounds: hand out a decoded key, else decode gathered bytes, else wait for more. Keys
// already decoded are still given out after a hang-up.
Key Terminal::read_key(const ScreenModel& model) {
    std::vector<Key> decoded;
    for (;;) {
        if (!keys_.empty()) {
            const Key key = keys_.front();
            keys_.pop_front();
            return key;
        }
        if (broken_ || restored_) {
            return Key{key_enter, 0};  // no keyboard any more: the line ends
        }
        if (!typeahead_.empty()) {
            for (const char byte : typeahead_) {
                decoder_.feed(static_cast<unsigned char>(byte), decoded);
            }
            typeahead_.clear();
            keys_.insert(keys_.end(), decoded.begin(), decoded.end());
            decoded.clear();
            continue;
        }
        pollfd wait{fd_, POLLIN, 0};
        // Waits without limit unless the decoder holds an unfinished sequence. Then a silence of
        // escape_timeout_ms makes expire settle it, which is how a lone Esc can be told from the
        // start of a longer key.
        const int ready = ::poll(&wait, 1, decoder_.pending() ? escape_timeout_ms : -1);
        if (ready < 0) {
            if (errno != EINTR) {
                broken_ = true;
            } else if (resize_pending != 0) {
                // SA_RESTART does not restart poll, so a resize wakes this wait and the screen is
                // redrawn while no key is pressed.
                show(model);
            }
            continue;
        }
        if (ready == 0) {
            decoder_.expire(decoded);
            keys_.insert(keys_.end(), decoded.begin(), decoded.end());
            decoded.clear();
            continue;
        }
        char buffer[256];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            broken_ = true;  // readable yet empty: the terminal hung up
            continue;
        }
        typeahead_.append(buffer, static_cast<std::size_t>(count));
    }
}

void Terminal::suspend(const ScreenModel& model) {
    if (restored_ || suspended_) {
        return;
    }
    write_to_terminal(painter_.hand_over(model));
    // TCSADRAIN lets the output just written leave before the modes change.
    if (::tcsetattr(fd_, TCSADRAIN, &original_) != 0) {
        broken_ = true;
    }
    suspended_ = true;
}

void Terminal::resume(const ScreenModel& model) {
    if (restored_ || !suspended_) {
        return;
    }
    // Cleared ahead of the repaint, as show passes it on to force the cursor visible.
    suspended_ = false;
    if (!enter_raw_mode()) {
        broken_ = true;
        return;
    }
    // The child may have written to the terminal itself: paint everything the
    // program has written again.
    painter_.forget();
    show(model);
}

void Terminal::restore(const ScreenModel& model) {
    if (restored_) {
        return;
    }
    if (!broken_) {
        write_to_terminal(painter_.finish(model));
    }
    // Tried even on a broken terminal, where the drawing above is skipped.
    if (::tcsetattr(fd_, TCSADRAIN, &original_) != 0) {
        broken_ = true;
    }
    restored_ = true;
    signal_fd = -1;
}

// Uses a buffer on the stack and the file-level copies, with no allocation. Does nothing when no
// terminal is held, and clears signal_fd at the end so a second call returns at once.
void restore_terminal_from_signal(const ScreenModel& model) {
    const int fd = signal_fd;
    if (fd < 0) {
        return;
    }
    // CAN ends an escape sequence cut off by the signal; then attributes,
    // scroll region, cursor place and visibility.
    char buffer[64];
    // The longest output fits: 10 bytes of opening, two numbers of up to 11 digits, ';', 'H' and 6
    // to show the cursor make 40 of 64.
    char* out = buffer;
    for (const char c : std::string_view("\x18\x1b[0m\x1b[r\x1b[")) {
        *out++ = c;
    }
    int row = model.state.cursor_row;
    int column = model.state.cursor_column;
    // Column 0 marks a pending scroll; the cursor then goes to the last cell of the text window.
    if (column == 0) {
        row = text_window_rows;
        column = model.state.columns;
    }
    // The move follows the scroll region reset, which itself sends the cursor home. Origin 16 and
    // model row 5 give terminal row 21.
    out = put_number(out, signal_origin + row);
    *out++ = ';';
    out = put_number(out, column);
    *out++ = 'H';
    for (const char c : std::string_view("\x1b[?25h")) {
        *out++ = c;
    }
    std::size_t length = static_cast<std::size_t>(out - buffer);
    const char* next = buffer;
    while (length > 0) {
        const ssize_t written = ::write(fd, next, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // Gives up on the text but still goes on to put the modes back.
            break;
        }
        next += written;
        length -= static_cast<std::size_t>(written);
    }
    if (::tcsetattr(fd, TCSANOW, &signal_original) != 0) {
        signal_fd = -1;  // nothing more can be done from here
        return;
    }
    signal_fd = -1;
}

}  // namespace kevorta::host
