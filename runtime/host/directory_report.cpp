// The directory-report file: made before a child starts, read after it ends.
#include "runtime/host/directory_report.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runtime/host/dos_path.h"
#include "runtime/host/process.h"

namespace kevorta::host {

namespace {

std::string temporary_directory() {
    const char* configured = std::getenv("TMPDIR");
    if (configured != nullptr && configured[0] == '/') {
        return configured;
    }
    return "/tmp";
}

}  // namespace

DirectoryReportFile::DirectoryReportFile(int& errno_value) {
    std::string pattern = temporary_directory() + "/ke-vorta-cwd-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    OwnedDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) {
        errno_value = errno;
        return;
    }
    // mkostemp's 0600 is cut by the umask (0277 leaves it read-only), and
    // the command processor must be able to write its report into it.
    if (::fchmod(file.get(), 0600) != 0) {
        errno_value = errno;
        (void)::unlink(name.data());
        return;
    }
    errno_value = 0;
    path_ = name.data();
}

DirectoryReportFile::~DirectoryReportFile() {
    if (!path_.empty()) {
        // Nothing to do about a file that is already gone.
        (void)::unlink(path_.c_str());
    }
}

std::optional<std::string> DirectoryReportFile::reported_directory() const {
    if (path_.empty()) {
        return std::nullopt;
    }
    OwnedDescriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    // A path is short; a child that writes more is not believed.
    constexpr std::size_t longest = 65536;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
        if (content.size() > longest) {
            return std::nullopt;
        }
    }
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
        if (!content.empty() && content.back() == '\r') {
            content.pop_back();
        }
    }
    if (content.empty()) {
        return std::nullopt;
    }
    return content;
}

bool adopt_reported_directory(const std::string& directory) {
    std::string host_path = directory;
    if (directory.front() != '/') {
        const ResolvedPath resolved = resolve_dos_path(directory, PathUse::existing);
        if (resolved.dos_error != 0) {
            return false;
        }
        host_path = resolved.host_path;
    }
    return ::chdir(host_path.c_str()) == 0;
}

}  // namespace kevorta::host
