// Whole writes to a descriptor.
#include "command/output.h"

#include <string>

#include "runtime/host/descriptor_io.h"
#include "runtime/log.h"

namespace kevorta::command {

// Text and line end are joined first, so they go out in one write_all call.
bool write_line(int descriptor, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    return host::write_all(descriptor, line.data(), line.size());
}

// Logged before writing, so the entry exists even if the descriptor cannot be written; the result
// tells only of the write.
bool write_error_line(int descriptor, std::string_view message) {
    kevorta::log_event(LogLevel::warning, message);
    return write_line(descriptor, message);
}

}  // namespace kevorta::command
