// Redirection files through the DOS name rules.
#include "command/redirection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "command/dos_text.h"
#include "command/file_patterns.h"
#include "command/messages.h"
#include "command/output.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::command {

namespace {

bool is_device(std::string_view name, std::string_view device) {
    if (name.size() == device.size() + 1 && name.back() == ':') {
        name.remove_suffix(1);  // NUL: and CON: are the same devices
    }
    return equal_ignoring_case(name, device);
}

// A file without any write permission is what DOS calls read-only; refused
// even where the host would let us (as root) write it.
bool is_read_only(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0;
}

bool open_one(const Redirection& redirection, OpenedRedirections& opened, int error_output) {
    const bool input = redirection.kind == RedirectionKind::input;
    host::UniqueFd& slot = input ? opened.input : opened.output;
    if (is_device(redirection.file, "CON")) {
        slot.reset();
        return true;
    }
    std::string host_path = "/dev/null";
    if (!is_device(redirection.file, "NUL")) {
        const host::ResolvedPath resolved = host::resolve_dos_path(
            redirection.file, input ? host::PathUse::existing : host::PathUse::create);
        if (resolved.dos_error != 0) {
            write_error_line(error_output, message::for_dos_error(resolved.dos_error));
            return false;
        }
        host_path = resolved.host_path;
        if (is_directory(host_path)) {
            write_error_line(error_output,
                             input ? message::file_not_found : message::access_denied);
            return false;
        }
        if (!input && is_read_only(host_path)) {
            write_error_line(error_output, message::access_denied);
            return false;
        }
    }
    int flags = O_CLOEXEC;
    if (input) {
        flags |= O_RDONLY;
    } else {
        flags |=
            O_WRONLY | O_CREAT | (redirection.kind == RedirectionKind::append ? O_APPEND : O_TRUNC);
    }
    host::UniqueFd file(::open(host_path.c_str(), flags, 0666));
    if (!file.valid()) {
        write_error_line(error_output, message::for_errno(errno));
        return false;
    }
    slot = std::move(file);
    return true;
}

}  // namespace

bool open_redirections(const std::vector<Redirection>& redirections, OpenedRedirections& opened,
                       int error_output) {
    for (const Redirection& redirection : redirections) {
        if (!open_one(redirection, opened, error_output)) {
            return false;
        }
    }
    return true;
}

}  // namespace kevorta::command
