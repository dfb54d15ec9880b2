/*
 * Copies bytes through one loop, copy_stream, which both file-to-file functions reach by way of
 * copy_data. Those two open the source and read its permissions before they touch the target, so a
 * missing source leaves the target as it was. Failures are returned as errno values and nothing is
 * printed here. A target that was only partly written is not removed; that is left to the caller.
 */
#include "command/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "command/file_patterns.h"
#include "command/file_safety.h"
#include "command/output.h"
#include "command/signals.h"
#include "runtime/host/descriptor_io.h"

namespace kevorta::command {

namespace {

// Copies what `source` holds into `target` and closes it; 0 or the errno of
// the failure.
int copy_data(int source, host::UniqueFd target) {
    if (const int failure = copy_stream(source, target.get(), false)) {
        return failure;
    }
    // A full disk may only show when the file is closed.
    if (::close(target.release()) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

int copy_stream(int source, int target, bool ends_at_ctrl_z) {
    char buffer[65536];
    for (;;) {
        if (stop_requested()) {
            return EINTR;
        }
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        // Goes back to the stop check: a signal that asks for a stop ends the copy there with
        // EINTR, and any other just repeats the read.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            return 0;
        }
        std::string_view text(buffer, static_cast<std::size_t>(count));
        // With `ab`, Ctrl-Z, `cd` in the buffer, `end` is 2: `ab` is written and the rest is
        // dropped. Without a Ctrl-Z the whole buffer is kept.
        const std::size_t end = ends_at_ctrl_z ? text.find('\x1a') : std::string_view::npos;
        const std::string_view kept = text.substr(0, end);
        if (!host::write_all(target, kept.data(), kept.size())) {
            return errno;
        }
        if (end != std::string_view::npos) {
            return 0;
        }
    }
}

int copy_contents(const std::string& from, const std::string& to, CopyInto into) {
    host::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
        return errno;
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) {
        return errno;
    }
    host::UniqueFd target;
    if (const int failure =
            open_output_file(to, into == CopyInto::appended, target, status.st_mode & 0777)) {
        return failure;
    }
    return copy_data(source.get(), std::move(target));
}

int copy_to_new_file(const std::string& from, const std::string& directory, std::string& copy) {
    host::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) {
        return errno;
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) {
        return errno;
    }
    std::string name = joined_path(directory, ".kvcommand-move-XXXXXX");
    host::UniqueFd target(::mkostemp(name.data(), O_CLOEXEC));
    if (!target.valid()) {
        return errno;
    }
    // Set before the next step can fail, so that the caller knows which file to remove after an
    // error.
    copy = name;
    // mkostemp creates the file for its owner alone, so the source's permissions have to be set
    // afterwards. The mask leaves out the set-user-ID, set-group-ID and sticky bits.
    if (::fchmod(target.get(), status.st_mode & 0777) != 0) {
        return errno;
    }
    return copy_data(source.get(), std::move(target));
}

}  // namespace kevorta::command
