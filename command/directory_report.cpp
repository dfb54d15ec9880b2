// The directory report, written once before kvcommand exits.
#include "command/directory_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "command/builtins.h"
#include "command/output.h"
#include "command/shell_environment.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::command {

std::optional<std::string> directory_report_file(const char* const* environment) {
    const std::string prefix = std::string(directory_report_variable) + "=";
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size()) {
            std::string file(text.substr(prefix.size()));
            // Taken where we start: a CD must not move where the report goes.
            if (file.front() != '/') {
                file = current_host_directory() + "/" + file;
            }
            return file;
        }
    }
    return std::nullopt;
}

bool report_current_directory(const std::string& file) {
    const std::string directory = current_host_directory();
    // Written over in place and then cut to its length, never emptied: on
    // ext4 a file emptied and written again is put on the disk when it is
    // closed, and the caller's next emptying waits for its blocks to be freed.
    host::UniqueFd report(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!report.valid()) {
        std::fprintf(stderr, "kvcommand: %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    struct stat written {};
    if (!host::write_all(report.get(), directory.data(), directory.size()) ||
        ::fstat(report.get(), &written) != 0 ||
        (written.st_size > static_cast<off_t>(directory.size()) &&
         ::ftruncate(report.get(), static_cast<off_t>(directory.size())) != 0) ||
        ::close(report.release()) != 0) {
        std::fprintf(stderr, "kvcommand: %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace kevorta::command
