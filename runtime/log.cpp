// The log: the system log (written as syslog(3) writes it, without waiting)
// plus an optional append-only file named by KEVORTA_LOG.
#include "runtime/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/host/environment.h"

namespace kevorta {

namespace {

struct LogState {
    bool opened = false;
    std::string program;
    std::string node;
    std::string file;  // KEVORTA_LOG, empty when not set
    std::string system_log_path = "/dev/log";
    int system_log_socket = -1;  // connected lazily, kept for the program's life
    // No system log on this host (no socket at the path): not looked for
    // again at every line of a run that lasts seconds.
    bool system_log_missing = false;
};

LogState& state() {
    static LogState log_state;
    return log_state;
}

int syslog_priority(LogLevel level) {
    switch (level) {
        case LogLevel::warning:
            return LOG_WARNING;
        case LogLevel::error:
            return LOG_ERR;
        case LogLevel::info:
        default:
            return LOG_INFO;
    }
}

// Line breaks and other control bytes would split or forge lines.
std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        line += (byte < 0x20 || byte == 0x7f) ? ' ' : character;
    }
    return line;
}

std::string current_directory() {
    return host::current_directory().value_or("?");
}

std::string iso8601_now() {
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    (void)::localtime_r(&now.tv_sec, &local);
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    char zone[16];
    const std::size_t zone_length = std::strftime(zone, sizeof zone, "%z", &local);
    std::string text(stamp, length);
    char fraction[24];
    (void)std::snprintf(fraction, sizeof fraction, ".%03ld", now.tv_nsec / 1000000);
    text += fraction;
    if (zone_length == 5) {  // +hhmm -> +hh:mm
        text.append(zone, 3);
        text += ':';
        text.append(zone + 3, 2);
    }
    return text;
}

std::string mode_text(mode_t mode) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why an opened log file must not get the caller's data; empty when it is
// our own regular file that nobody else can open. A file someone else made
// first (in a directory they can write to) would hand them every caller.
std::string refusal_of(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return "it is not a regular file";
    }
    if (status.st_uid != ::geteuid()) {
        return "it belongs to another user (uid " + std::to_string(status.st_uid) +
               "); remove it, or name a file of your own";
    }
    if ((status.st_mode & 077) != 0) {
        return "others may open it (mode " + mode_text(status.st_mode) + "); chmod 600 it";
    }
    return "";
}

// One whole line per write(2) on an O_APPEND descriptor, so lines of several
// programs never interleave. Never through a symbolic link, never blocking
// on a FIFO; a file we create holds caller data and is the owner's alone.
// Returns why the file is refused, empty when the line went out or the file
// could not be opened at all (a missing directory changes nothing).
std::string append_to_file(const std::string& path, const std::string& line) {
    const int descriptor = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (descriptor < 0) {
        return errno == ELOOP ? "it is a symbolic link" : "";
    }
    struct stat status {};
    std::string refusal = "it cannot be examined";
    if (::fstat(descriptor, &status) == 0) {
        refusal = refusal_of(status);
    }
    if (refusal.empty()) {
        (void)!::write(descriptor, line.data(), line.size());
    }
    (void)::close(descriptor);
    return refusal;
}

// The system log's socket, as syslog(3) reaches it, but never blocking: a
// journal that is slow or stuck would otherwise hold the door (and with it
// the BBS) in send(2). A message that does not fit at once is dropped.
int system_log_socket(LogState& log_state) {
    if (log_state.system_log_socket >= 0) {
        return log_state.system_log_socket;
    }
    if (log_state.system_log_missing) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (log_state.system_log_path.size() >= sizeof address.sun_path) {
        return -1;
    }
    log_state.system_log_path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return -1;
    }
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        log_state.system_log_missing = errno == ENOENT;
        (void)::close(descriptor);
        return -1;
    }
    log_state.system_log_socket = descriptor;
    return descriptor;
}

// One message in the form syslog(3) sends: "<priority>timestamp tag[pid]: text".
void send_to_system_log(int priority, const std::string& message) {
    LogState& log_state = state();
    // A host without a system log is told by the first line: the rest are
    // not even formatted.
    if (system_log_socket(log_state) < 0) {
        return;
    }
    time_t now = ::time(nullptr);
    struct tm local {};
    (void)::localtime_r(&now, &local);
    char stamp[32];
    const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    std::string datagram = "<" + std::to_string(LOG_USER | priority) + ">";
    datagram.append(stamp, stamp_length);
    datagram += ' ';
    datagram += log_state.program;
    datagram += '[';
    datagram += std::to_string(::getpid());
    datagram += "]: ";
    datagram += message;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int descriptor = system_log_socket(log_state);
        if (descriptor < 0) {
            return;
        }
        if (::send(descriptor, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >=
            0) {
            return;
        }
        // A journal that was restarted has a new socket: connect once more.
        // Anything else (EAGAIN above all) drops the message.
        if (errno != ECONNREFUSED && errno != ENOTCONN) {
            return;
        }
        (void)::close(descriptor);
        log_state.system_log_socket = -1;
    }
}

// Caller data longer than this is cut in the file: enough for any
// announcement, and no line grows without bound.
constexpr std::size_t caller_data_limit = 1024;

void write_line(LogLevel level, std::string_view summary, std::string_view caller_data) {
    LogState& log_state = state();
    if (!log_state.opened) {
        open_log("ke-vorta");
    }
    // Nowhere to write (no log file, and a host without a system log): the
    // line is not even made.
    if (log_state.file.empty() && log_state.system_log_missing) {
        return;
    }
    const int saved_errno = errno;
    const std::string node =
        one_line(log_state.node.empty() ? current_directory() : log_state.node);
    const std::string message = one_line(summary);
    send_to_system_log(syslog_priority(level), "[" + node + "] " + message);
    if (!log_state.file.empty()) {
        std::string line = iso8601_now();
        line += ' ';
        line += log_state.program;
        line += '[';
        line += std::to_string(::getpid());
        line += "] [";
        line += node;
        line += "] ";
        line += message;
        if (!caller_data.empty()) {
            line += ": ";
            line += one_line(caller_data.substr(0, caller_data_limit));
            if (caller_data.size() > caller_data_limit) {
                line += " [cut, " + std::to_string(caller_data.size()) + " bytes in all]";
            }
        }
        line += '\n';
        if (const std::string refusal = append_to_file(log_state.file, line); !refusal.empty()) {
            // Said once, in the system log only, and the file is not tried
            // again in this run.
            send_to_system_log(LOG_WARNING, "[" + node + "] KEVORTA_LOG " +
                                                one_line(log_state.file) +
                                                " is not used: " + refusal);
            log_state.file.clear();
        }
    }
    errno = saved_errno;
}

}  // namespace

void open_log(std::string_view program) {
    LogState& log_state = state();
    log_state.program = std::string(program);
    log_state.opened = true;
    // Without KEVORTA_NODE, the directory the program started in: a later
    // CD must not make its lines name another node.
    const char* node = std::getenv("KEVORTA_NODE");
    log_state.node = node != nullptr && *node != '\0' ? std::string(node) : current_directory();
    if (const char* file = std::getenv("KEVORTA_LOG"); file != nullptr && *file != '\0') {
        // Taken where the program started, so a later change of directory
        // does not send the lines elsewhere.
        log_state.file = file[0] == '/' ? std::string(file) : current_directory() + "/" + file;
    }
}

void set_system_log_path(std::string_view path) {
    LogState& log_state = state();
    if (log_state.system_log_socket >= 0) {
        (void)::close(log_state.system_log_socket);
        log_state.system_log_socket = -1;
    }
    log_state.system_log_path = std::string(path);
    log_state.system_log_missing = false;
}

void set_log_node(std::string_view node) {
    state().node = std::string(node);
}

void log_event(LogLevel level, std::string_view message) {
    write_line(level, message, {});
}

void log_caller_data(LogLevel level, std::string_view summary, std::string_view caller_data) {
    write_line(level, summary, caller_data);
}

}  // namespace kevorta
