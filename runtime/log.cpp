// The log: the system log (written as syslog(3) writes it, without waiting)
// plus an optional append-only file named by KEVORTA_LOG; the lines are made
// here, runtime/host/log_sinks sends them.
#include "runtime/log.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/host/environment.h"
#include "runtime/host/log_sinks.h"
#include "runtime/host/process.h"

namespace kevorta {

namespace {

struct LogState {
    bool opened = false;
    std::string program;
    std::string node;
    std::string file;  // KEVORTA_LOG, empty when not set
    host::SystemLog system_log;
};

LogState& state() {
    static LogState log_state;
    return log_state;
}

host::SystemLogSeverity severity_of(LogLevel level) {
    switch (level) {
        case LogLevel::warning:
            return host::SystemLogSeverity::warning;
        case LogLevel::error:
            return host::SystemLogSeverity::error;
        case LogLevel::info:
        default:
            return host::SystemLogSeverity::info;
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

void send_to_system_log(host::SystemLogSeverity severity, const std::string& message) {
    LogState& log_state = state();
    log_state.system_log.send(severity, log_state.program, message);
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
    if (log_state.file.empty() && log_state.system_log.missing()) {
        return;
    }
    const int saved_errno = errno;
    const std::string node =
        one_line(log_state.node.empty() ? current_directory() : log_state.node);
    const std::string message = one_line(summary);
    send_to_system_log(severity_of(level), "[" + node + "] " + message);
    if (!log_state.file.empty()) {
        std::string line = iso8601_now();
        line += ' ';
        line += log_state.program;
        line += '[';
        line += std::to_string(host::this_process());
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
        if (const std::string refusal = host::append_log_line(log_state.file, line);
            !refusal.empty()) {
            // Said once, in the system log only, and the file is not tried
            // again in this run.
            send_to_system_log(host::SystemLogSeverity::warning, "[" + node + "] KEVORTA_LOG " +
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
    state().system_log.set_path(path);
}

void set_log_node(std::string_view node) {
    state().node = std::string(node);
}

std::string one_log_line(std::string_view text) {
    return one_line(text);
}

std::string log_file_refusal(const std::string& path) {
    return host::log_file_refusal(path);
}

void log_event(LogLevel level, std::string_view message) {
    write_line(level, message, {});
}

void log_caller_data(LogLevel level, std::string_view summary, std::string_view caller_data) {
    write_line(level, summary, caller_data);
}

}  // namespace kevorta
