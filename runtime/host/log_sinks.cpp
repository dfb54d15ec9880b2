// The log's sinks over a datagram socket and open(2) with O_APPEND.
#include "runtime/host/log_sinks.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace kevorta::host {
namespace {

int syslog_priority(SystemLogSeverity severity) {
    switch (severity) {
        case SystemLogSeverity::warning:
            return LOG_WARNING;
        case SystemLogSeverity::error:
            return LOG_ERR;
        case SystemLogSeverity::info:
        default:
            return LOG_INFO;
    }
}

std::string mode_text(mode_t mode) {
    // Masked to 07777, the mode is at most four octal digits, so it fits with its terminator:
    // 0100644 gives "0644".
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
    // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves 0.
    if ((status.st_mode & 077) != 0) {
        return "others may open it (mode " + mode_text(status.st_mode) + "); chmod 600 it";
    }
    return "";
}

}  // namespace

void SystemLog::set_path(std::string_view path) {
    if (socket_ >= 0) {
        (void)::close(socket_);
        socket_ = -1;
    }
    path_ = std::string(path);
    // The verdict belonged to the old path; left set, it would keep connected() from trying the
    // new one.
    missing_ = false;
}

// Gives the held descriptor, or makes and keeps a new one; -1 means this message has nowhere to
// go.
int SystemLog::connected() {
    if (socket_ >= 0) {
        return socket_;
    }
    if (missing_) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte must stay for the terminator, which the zeroed address already holds. An overlong
    // path is not recorded as missing.
    if (path_.size() >= sizeof address.sun_path) {
        return -1;
    }
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return -1;
    }
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Only an absent socket file is remembered; after a refused connection, say, the next
        // message tries again. errno is read before close can change it.
        missing_ = errno == ENOENT;
        (void)::close(descriptor);
        return -1;
    }
    socket_ = descriptor;
    return descriptor;
}

void SystemLog::send(SystemLogSeverity severity, std::string_view tag, std::string_view text) {
    if (connected() < 0) {
        return;
    }
    time_t now = ::time(nullptr);
    struct tm local {};
    (void)::localtime_r(&now, &local);
    char stamp[32];
    const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    // Facility and severity share one number: LOG_USER is 8 and LOG_WARNING 4, so a warning starts
    // with "<12>".
    std::string datagram = "<" + std::to_string(LOG_USER | syslog_priority(severity)) + ">";
    datagram.append(stamp, stamp_length);
    datagram += ' ';
    datagram += tag;
    datagram += '[';
    datagram += std::to_string(::getpid());
    datagram += "]: ";
    datagram += text;
    // The first pass uses the connection held, the second a fresh one. If that fails too, the
    // message is lost.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int descriptor = connected();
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
        // Forgetting the closed descriptor makes connected() open a new one, on the next pass or
        // for the next message.
        socket_ = -1;
    }
}

std::string append_log_line(const std::string& path, const std::string& line) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting for one.
    const int descriptor = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (descriptor < 0) {
        return errno == ELOOP ? "it is a symbolic link" : "";
    }
    struct stat status {};
    // This stands unless fstat succeeds, so a file that could not be checked is never written.
    std::string refusal = "it cannot be examined";
    // The check is on the open descriptor, not the path, so the file examined is the one written
    // even if the name changes meanwhile.
    if (::fstat(descriptor, &status) == 0) {
        refusal = refusal_of(status);
    }
    if (refusal.empty()) {
        (void)!::write(descriptor, line.data(), line.size());
    }
    (void)::close(descriptor);
    return refusal;
}

std::string log_file_refusal(const std::string& path) {
    struct stat status {};
    // lstat sees a link itself rather than its target, and nothing is opened or created by asking.
    if (::lstat(path.c_str(), &status) != 0) {
        return "";
    }
    if (S_ISLNK(status.st_mode)) {
        return "it is a symbolic link";
    }
    return refusal_of(status);
}

}  // namespace kevorta::host
