// Which DOS message a failure is shown with.
#include "command/messages.h"

#include <cerrno>

#include "runtime/host/dos_path.h"

namespace kevorta::command::message {

// The alias keeps two sets of equal names apart: `code::file_not_found` is a number, plain
// `file_not_found` the message text. Codes without a case, 0 included, read as access denied, so
// call this only after a failure.
std::string_view for_dos_error(int dos_error) {
    namespace code = host::dos_error;
    switch (dos_error) {
        case code::file_not_found:
            return file_not_found;
        case code::path_not_found:
            return path_not_found;
        case code::too_many_open_files:
            return too_many_open_files;
        case code::invalid_drive:
            return invalid_drive;
        case code::not_same_device:
            return not_same_device;
        default:
            return access_denied;
    }
}

// EACCES and EPERM have no case and take the default, as does 0. A full disk and an exhausted
// quota share one message, as do the process's and the system's limits on open files.
std::string_view for_errno(int errno_value) {
    switch (errno_value) {
        case ENOENT:
            return file_not_found;
        case ENOTDIR:
            return path_not_found;
        case ENOSPC:
        case EDQUOT:
            return insufficient_disk_space;
        case EMFILE:
        case ENFILE:
            return too_many_open_files;
        case EXDEV:
            return not_same_device;
        case EIO:
            return write_failure;
        default:
            return access_denied;
    }
}

}  // namespace kevorta::command::message
