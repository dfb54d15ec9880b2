// Whole writes to a descriptor.
#include "command/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/log.h"

namespace kevorta::command {

bool write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool write_line(int descriptor, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    return write_all(descriptor, line);
}

bool write_error_line(int descriptor, std::string_view message) {
    kevorta::log_event(LogLevel::warning, message);
    return write_line(descriptor, message);
}

}  // namespace kevorta::command
