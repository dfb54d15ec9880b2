// The directory-report file: made before a child starts, read after it ends.
#include "runtime/host/directory_report.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/host/directory_listing.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/process.h"
#include "runtime/host/runtime_directory.h"

namespace kevorta::host {

namespace {

constexpr std::string_view report_prefix = "cwd-";

}  // namespace

void sweep_stale_report_files(const std::string& runtime_directory) {
    const DirectoryListing listing = list_directory(runtime_directory, [](std::string_view name) {
        return name.substr(0, report_prefix.size()) == report_prefix;
    });
    for (const std::string& name : listing.names) {
        const std::string path = runtime_directory + "/" + name;
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // A free lock: its program has ended without removing it.
        if (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            (void)::unlink(path.c_str());
        }
    }
}

DirectoryReportFile::DirectoryReportFile(int& errno_value) {
    const RuntimeDirectory runtime = find_runtime_directory(true);
    if (runtime.path.empty()) {
        errno_value = EACCES;
        return;
    }
    sweep_stale_report_files(runtime.path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = runtime.path + "/" + std::string(report_prefix) + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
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
        // Another program's sweep may take it between the making and the
        // locking: then it is made again.
        struct stat opened {};
        struct stat named {};
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.get(), &opened) == 0 &&
            ::stat(name.data(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev) {
            errno_value = 0;
            path_ = name.data();
            descriptor_ = file.release();
            return;
        }
    }
    errno_value = EAGAIN;
}

DirectoryReportFile::~DirectoryReportFile() {
    if (!path_.empty()) {
        // Nothing to do about a file that is already gone.
        (void)::unlink(path_.c_str());
    }
    if (descriptor_ >= 0) {
        (void)::close(descriptor_);
    }
}

bool DirectoryReportFile::clear() {
    if (descriptor_ < 0) {
        return false;
    }
    // A NUL at the start says "nothing reported": no path holds one. The
    // file is not emptied, for on ext4 a file emptied and written again is
    // put on the disk at its close, and emptying it once more waits for its
    // blocks to be freed (a discard on the device with every command).
    // Whether it is empty is known from the last read of the report.
    if (!held_bytes_) {
        struct stat status {};
        held_bytes_ = ::fstat(descriptor_, &status) != 0 || status.st_size != 0;
    }
    if (!*held_bytes_) {
        return true;
    }
    if (::pwrite(descriptor_, "", 1, 0) != 1) {
        return false;
    }
    held_bytes_ = true;
    return true;
}

std::optional<std::string> DirectoryReportFile::reported_directory() const {
    if (path_.empty() || descriptor_ < 0) {
        return std::nullopt;
    }
    // Read through our own descriptor: the child writes the file in place
    // (over what it held, or emptying it first), and what is read is the
    // file we made and locked.
    std::string content;
    char buffer[4096];
    // A path is short; a child that writes more is not believed.
    constexpr std::size_t longest = 65536;
    for (;;) {
        const ssize_t count =
            ::pread(descriptor_, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            held_bytes_.reset();
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(count));
        if (content.size() > longest) {
            held_bytes_ = true;
            return std::nullopt;
        }
        // A short read of a file is its end (its writer has ended).
        if (static_cast<std::size_t>(count) < sizeof buffer) {
            held_bytes_ = !content.empty();
            break;
        }
    }
    // What follows a NUL is left over from an earlier report.
    content.resize(std::min(content.size(), content.find('\0')));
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
