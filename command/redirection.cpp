// Redirection files through the DOS name rules.
#include "command/redirection.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "command/dos_devices.h"
#include "command/file_patterns.h"
#include "command/file_safety.h"
#include "command/messages.h"
#include "command/output.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::command {

namespace {

// Device names are settled before any path is resolved, so NUL or CON never becomes a host file.
// Each failure writes its own message here, and the caller only has to stop.
bool open_one(const Redirection& redirection, OpenedRedirections& opened, int error_output) {
    const bool input = redirection.kind == RedirectionKind::input;
    host::UniqueFd& slot = input ? opened.input : opened.output;
    const DeviceName device = dos_device(redirection.file);
    switch (device.device) {
        case DosDevice::console:
            // Also drops a file opened earlier for the same direction: after "> a.txt > CON"
            // output goes to the standard stream again.
            slot.reset();  // the standard stream itself
            return true;
        case DosDevice::null:
            slot.reset(::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            if (!slot.valid()) {
                write_error_line(error_output, message::for_errno(errno));
                return false;
            }
            return true;
        case DosDevice::unavailable:
            write_error_line(error_output, device_not_ready_message(device, !input));
            return false;
        case DosDevice::none:
            break;
    }
    const host::ResolvedPath resolved = host::resolve_dos_path(
        redirection.file, input ? host::PathUse::existing : host::PathUse::create);
    if (resolved.dos_error != 0) {
        write_error_line(error_output, message::for_dos_error(resolved.dos_error));
        return false;
    }
    const std::string& host_path = resolved.host_path;
    // Checked before opening so that a directory gets a message fitting its use: not found when
    // reading, access denied when writing.
    if (is_directory(host_path)) {
        write_error_line(error_output, input ? message::file_not_found : message::access_denied);
        return false;
    }
    // Opened into a local first, so a failed open leaves the slot as it was.
    host::UniqueFd file;
    const int failure =
        input ? open_input_file(host_path, InputTrust::own_file, file)
              : open_output_file(host_path, redirection.kind == RedirectionKind::append, file);
    if (failure != 0) {
        write_error_line(error_output, message::for_errno(failure));
        return false;
    }
    slot = std::move(file);
    return true;
}

}  // namespace

bool open_redirections(const std::vector<Redirection>& redirections, OpenedRedirections& opened,
                       int error_output) {
    // Earlier redirections are not undone by a later failure: with "> out.txt < missing.txt",
    // out.txt has already been created or emptied when the input is refused.
    for (const Redirection& redirection : redirections) {
        if (!open_one(redirection, opened, error_output)) {
            return false;
        }
    }
    return true;
}

}  // namespace kevorta::command
