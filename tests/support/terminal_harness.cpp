/*
 * Starts a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, whose
 * screen the tests then inspect. All output comes in through pump, which the waits call in a loop
 * and send calls when the terminal is full; the screen queries read nothing themselves and show
 * only what has been pumped so far. Two flags track the end: drained_ when the terminal's other
 * side is closed, exited_ when the process has been reaped. They can be set in either order, and a
 * finished session needs both.
 */
#include "tests/support/terminal_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace kevorta::testing {

namespace {

// Picks the sequence length from the size of the code point: U+2592 takes the three-byte branch
// and becomes E2 96 92.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int colour_index(const VTermColor& colour, bool foreground) {
    // The default flag is tested first because libvterm sets it alongside the colour's indexed or
    // RGB type; otherwise a default colour would be reported as -2 or as a palette number.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return colour.indexed.idx;
    }
    return -2;
}

// Reads errno, so it has to be called right after the failing call.
std::runtime_error system_failure(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// Owns the VTerm; screen and state are parts of it and go with vterm_free. libvterm keeps pointers
// to this object and to its callbacks member, so it must stay at one address and cannot be copied.
struct TerminalSession::Emulator {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    // Borrowed from the session, which closes it; -1 until the program has been started.
    int master = -1;
    bool answer = true;
    bool feeding_prefill = false;
    bool cursor_visible = true;
    int bells = 0;
    VTermScreenCallbacks callbacks{};

    Emulator(int rows, int columns) {
        vt = vterm_new(rows, columns);
        if (vt == nullptr) {
            throw std::runtime_error("vterm_new failed");
        }
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        state = vterm_obtain_state(vt);
        callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE) {
                static_cast<Emulator*>(user)->cursor_visible = value->boolean != 0;
            }
            return 1;
        };
        callbacks.bell = [](void* user) {
            ++static_cast<Emulator*>(user)->bells;
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        // The reset comes after the callbacks are registered, so the properties it sets are
        // reported to them as well.
        vterm_screen_reset(screen, 1);
        vterm_output_set_callback(
            vt,
            [](const char* bytes, std::size_t length, void* user) {
                auto* self = static_cast<Emulator*>(user);
                // What the emulator answers (cursor reports and the like)
                // goes back to the program as a real terminal's would.
                if (!self->answer || self->feeding_prefill || self->master < 0) {
                    return;
                }
                while (length > 0) {
                    ssize_t written = ::write(self->master, bytes, length);
                    if (written < 0) {
                        // The session makes the descriptor non-blocking, so a full terminal shows
                        // up as EAGAIN and the write is tried again. Any other error drops the
                        // rest of the answer.
                        if (errno == EINTR || errno == EAGAIN) {
                            continue;
                        }
                        return;
                    }
                    bytes += written;
                    length -= static_cast<std::size_t>(written);
                }
            },
            this);
    }
    ~Emulator() { vterm_free(vt); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // The callbacks run inside this call, so the bell count, cursor visibility and any answers are
    // up to date when it returns.
    void feed(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
};

TerminalSession::TerminalSession(const TerminalOptions& options)
    : emulator_(std::make_unique<Emulator>(options.rows, options.columns)),
      rows_(options.rows),
      columns_(options.columns) {
    if (options.arguments.empty()) {
        throw std::runtime_error("TerminalSession needs a program");
    }
    emulator_->answer = options.answer_cursor_reports;
    emulator_->feeding_prefill = true;
    // These bytes go straight to the emulator: they do not appear in raw_output_, and no terminal
    // driver turns "\n" into "\r\n" for them. Queries inside them get no answer.
    emulator_->feed(options.prefill);
    emulator_->feeding_prefill = false;

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are made.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    // Colour settings of the test's own terminal must not leak into results.
    environment["TERM"] = "xterm-256color";
    environment.erase("NO_COLOR");
    environment.erase("COLORTERM");
    for (const auto& [name, value] : options.environment) {
        environment[name] = value;
    }
    // Removal comes last, so a name that is both set and unset in the options ends up unset.
    for (const auto& name : options.unset_environment) {
        environment.erase(name);
    }
    std::vector<std::string> environment_strings;
    for (const auto& [name, value] : environment) {
        environment_strings.push_back(name + "=" + value);
    }
    // The pointers refer to the strings' own storage, so the string vector has to be complete
    // before the first one is taken; growing it later could move them.
    std::vector<char*> envp;
    for (auto& entry : environment_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argument_strings = options.arguments;
    std::vector<char*> argv;
    for (auto& argument : argument_strings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::string directory = options.working_directory.string();
    std::string input = options.standard_input.string();
    std::string output = options.standard_output.string();

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    int master = -1;
    // The size is given at creation, so the program's first size query already sees it. In the
    // child, descriptors 0, 1 and 2 are the new terminal, which is also its controlling terminal.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        throw system_failure("forkpty");
    }
    if (pid == 0) {
        // The directory changes before the files are opened, so relative input and output paths
        // start from it. A failure in the child cannot throw in the parent: it shows up as exit
        // status 126, or 127 when execve fails. _exit skips the test's own exit handlers and
        // buffered output.
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        if (!input.empty()) {
            int fd = ::open(input.c_str(), O_RDONLY);
            if (fd < 0 || ::dup2(fd, 0) < 0) {
                ::_exit(126);
            }
            ::close(fd);
        }
        // Only standard output is redirected; standard error stays on the terminal.
        if (!output.empty()) {
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0) {
                ::_exit(126);
            }
            ::close(fd);
        }
        // Signals the test ignores must not stay ignored in the program.
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTTOU, SIGTTIN}) {
            ::signal(number, SIG_DFL);
        }
        // A blocked-signal mask survives execve just as ignored signals do, so it is cleared too.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    master_ = master;
    emulator_->master = master;
    // pump reads until EAGAIN, so with a blocking descriptor it would hang as soon as the output
    // ran out.
    int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw system_failure("fcntl");
    }
}

TerminalSession::~TerminalSession() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Waiting after the kill keeps the child from staying behind as a zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

void TerminalSession::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                // The program is not reading yet: let its output through so
                // neither side blocks the other.
                pump(std::chrono::milliseconds(10));
                continue;
            }
            throw system_failure("write to terminal");
        }
        // A write may take only part of the bytes; the rest goes in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TerminalSession::reap() {
    // Once waitpid has collected the process its number may be given to another one, so it is not
    // waited for again.
    if (exited_ || pid_ <= 0) {
        return;
    }
    int status = 0;
    pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) {
            exit_status_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            // A program killed by SIGKILL, signal 9, reports 137.
            exit_status_ = 128 + WTERMSIG(status);
        }
    }
}

void TerminalSession::pump(std::chrono::milliseconds timeout) {
    // poll returns at once when the other side is closed, so without this branch a wait for the
    // exit would spin.
    if (drained_) {
        // Nothing more can arrive; only the exit is still to be seen.
        if (!exited_) {
            ::usleep(2000);
            reap();
        }
        return;
    }
    pollfd descriptor{master_, POLLIN, 0};
    int ready = ::poll(&descriptor, 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
        if (errno == EINTR) {
            return;
        }
        throw system_failure("poll");
    }
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count > 0) {
            raw_output_.append(buffer, static_cast<std::size_t>(count));
            emulator_->feed(std::string_view(buffer, static_cast<std::size_t>(count)));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // errno means something only after a negative count, so the zero case is tested first.
        if (count == 0 || errno == EIO) {
            // Every holder of the terminal's other side has closed it.
            drained_ = true;
        } else if (errno != EAGAIN) {
            throw system_failure("read from terminal");
        }
        break;
    }
    // Runs even when nothing was read, because a program can exit while another process still
    // holds the terminal open.
    reap();
}

bool TerminalSession::wait_until(const std::function<bool()>& condition,
                                 std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) {
            return true;
        }
        // With both flags set nothing can change the screen any more, so waiting out the deadline
        // would be pointless.
        if (drained_ && exited_) {
            return condition();
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return condition();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        // poll wakes for terminal output, not for the program's exit, so the wait is cut into
        // slices of at most 50 ms with a reap after each.
        pump(std::min(left, std::chrono::milliseconds(50)));
    }
}

bool TerminalSession::wait_for_text(std::string_view text, std::chrono::milliseconds deadline) {
    return wait_until(
        [&] {
            for (int row = 1; row <= rows_; ++row) {
                // Each row is searched alone, so text that wraps onto the next row is not found.
                // Text already on the screen, prefill included, matches at once.
                if (row_text(row).find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        deadline);
}

bool TerminalSession::wait_for_exit(std::chrono::milliseconds deadline) {
    // Exited alone is not enough: the terminal may still hold its last output.
    return wait_until([&] { return exited_ && drained_; }, deadline);
}

void TerminalSession::signal(int number) {
    // After the exit has been collected the process number may belong to another process, so
    // nothing is sent.
    if (!exited_ && ::kill(pid_, number) != 0) {
        throw system_failure("kill");
    }
}

void TerminalSession::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The emulator changes size before the program is told, so a redraw in answer to SIGWINCH
    // meets the new size. Output not yet pumped is laid out at the new size as well.
    vterm_set_size(emulator_->vt, rows, columns);
    rows_ = rows;
    columns_ = columns;
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) {
        throw system_failure("TIOCSWINSZ");
    }
}

TerminalCell TerminalSession::cell(int row, int column) const {
    VTermScreenCell raw{};
    TerminalCell result;
    if (row < 1 || row > rows_ || column < 1 || column > columns_) {
        throw std::out_of_range("cell outside the terminal");
    }
    if (vterm_screen_get_cell(emulator_->screen, VTermPos{row - 1, column - 1}, &raw) == 0) {
        return result;
    }
    // An empty cell holds 0 and reads as a blank; of a character with combining marks only the
    // first code point is kept.
    result.character = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
    result.foreground = colour_index(raw.fg, true);
    result.background = colour_index(raw.bg, false);
    for (auto [colour, rgb] :
         {std::pair{raw.fg, &result.foreground_rgb}, std::pair{raw.bg, &result.background_rgb}}) {
        // The conversion overwrites its argument, here a copy. Red 255, green 85 and blue 0 pack
        // to 0xFF5500.
        vterm_screen_convert_color_to_rgb(emulator_->screen, &colour);
        *rgb = (std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) |
               colour.rgb.blue;
    }
    result.blink = raw.attrs.blink != 0;
    result.bold = raw.attrs.bold != 0;
    result.reverse = raw.attrs.reverse != 0;
    return result;
}

TerminalCursor TerminalSession::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(emulator_->state, &position);
    // libvterm counts from 0. Visibility comes from the property callback.
    return TerminalCursor{position.row + 1, position.col + 1, emulator_->cursor_visible};
}

// A row outside the terminal throws through cell. Offsets in the result are bytes, not columns,
// once a character beyond ASCII appears.
std::string TerminalSession::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
        append_utf8(text, cell(row, column).character);
    }
    return text;
}

std::string TerminalSession::screen_text() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        std::string line = row_text(row);
        // A blank row becomes a lone "\n", so the number of lines equals rows_ and line positions
        // match the screen.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line;
        text += '\n';
    }
    return text;
}

termios TerminalSession::modes() const {
    termios modes{};
    if (::tcgetattr(master_, &modes) != 0) {
        throw system_failure("tcgetattr");
    }
    return modes;
}

int TerminalSession::bells() const {
    // Bells in the prefill count too, since they pass through the same callback.
    return emulator_->bells;
}

}  // namespace kevorta::testing
