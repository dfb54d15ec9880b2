/*
 * Opens files for reading and writing, and vets targets to be replaced, on a host where other
 * users may change a directory between two calls. Both open functions look at the name first, open
 * it with flags that neither wait nor follow a symlink where one is refused, then check the opened
 * descriptor with fstat, because the name may point elsewhere by then. The directory's mode and
 * owner decide how strict the checks on the file's owner are. The caller's descriptor is assigned
 * only after every check has passed, so a failure leaves it as it was.
 */
#include "command/file_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "command/file_patterns.h"
#include "runtime/log.h"

namespace kevorta::command {

namespace {

// A root-owned directory of mode 1777 gives shared and sticky; one of mode 0755 owned by a third
// user is shared but not sticky.
struct DirectoryShare {
    bool shared = false;  // somebody but the user and root may add or remove entries
    bool sticky = false;  // then only an entry's owner may remove or rename it
};

DirectoryShare share_of(const std::string& directory) {
    DirectoryShare share;
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        return share;  // the open that follows reports the failure
    }
    const uid_t user = ::geteuid();
    // Group write alone counts as shared, so the user's own directory with mode 0775 is treated
    // like one open to everybody.
    share.shared = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                   (status.st_uid != user && status.st_uid != 0);
    // The directory's owner may remove anything in it, sticky or not.
    share.sticky = (status.st_mode & S_ISVTX) != 0 && (status.st_uid == user || status.st_uid == 0);
    return share;
}

// A bare name such as LETTER.TXT lies in the current directory. An empty path would make stat
// fail, and share_of would then report the directory as not shared.
std::string directory_of(const std::string& path) {
    const std::string parent = parent_of(path);
    return parent.empty() ? "." : parent;
}

// Returns 0 or an errno value. Only O_NONBLOCK is taken away, so O_APPEND survives; the flag
// belongs to the open file and would otherwise reach a program that inherits the descriptor.
int clear_nonblocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

// Logs and yields the error in one expression, so a caller can return it directly.
int refuse(const std::string& path, const std::string& why) {
    log_refusal(path, why);
    return EACCES;
}

}  // namespace

void log_refusal(const std::string& path, const std::string& why) {
    log_event(LogLevel::warning, "refused " + path + ": " + why);
}

int open_output_file(const std::string& path, bool append, host::UniqueFd& file,
                     unsigned create_mode) {
    // lstat describes a symlink itself, where stat would describe its target. A failure here is
    // not reported, since a missing file is about to be created.
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    if (existed) {
        if (S_ISLNK(before.st_mode)) {
            return refuse(path, "it is a symlink");
        }
        if (!S_ISREG(before.st_mode)) {
            return refuse(path, "it is not a regular file");
        }
        // Tests the write bits of owner, group and others together: 0444 is refused even to root,
        // whom open would let through, while 0200 passes.
        if ((before.st_mode & 0222) == 0) {
            return EACCES;  // read-only, as DOS would refuse it
        }
        // Another user's file in a shared directory may be there to catch
        // what we write (the kernel's protected_regular rule, always on).
        if (share_of(directory_of(path)).shared && before.st_uid != ::geteuid()) {
            return refuse(path, "another user's file in a shared directory");
        }
    }
    // O_NONBLOCK makes a FIFO without a reader fail with ENXIO instead of waiting for one. O_TRUNC
    // is absent because emptying must wait until the descriptor is known to be a regular file.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    if (append) {
        flags |= O_APPEND;
    }
    host::UniqueFd opened(::open(path.c_str(), flags, static_cast<mode_t>(create_mode)));
    if (!opened.valid()) {
        if (errno == ELOOP || errno == ENXIO) {
            return refuse(path, "it became a symlink or a FIFO");
        }
        return errno;
    }
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) {
        return errno;
    }
    // A FIFO that has a reader opens without error, so the type is checked again on what was
    // really opened.
    if (!S_ISREG(status.st_mode)) {
        return refuse(path, "it is not a regular file");
    }
    if (!append && ::ftruncate(opened.get(), 0) != 0) {
        return errno;
    }
    if (const int failure = clear_nonblocking(opened.get())) {
        return failure;
    }
    file = std::move(opened);
    return 0;
}

int open_input_file(const std::string& path, InputTrust trust, host::UniqueFd& file) {
    // With any_owner both flags stay false, which skips the ownership and link checks and lets
    // open follow a symlink.
    const DirectoryShare share =
        trust == InputTrust::own_file ? share_of(directory_of(path)) : DirectoryShare{};
    struct stat named {};
    if (share.shared) {
        if (!share.sticky) {
            return refuse(path, "others can write to its directory, which is not sticky");
        }
        if (::lstat(path.c_str(), &named) != 0) {
            return errno;
        }
        if (S_ISLNK(named.st_mode)) {
            return refuse(path, "a symlink in a shared directory");
        }
        if (named.st_uid != ::geteuid()) {
            return refuse(path, "another user's file in a shared directory");
        }
        // A hard link keeps its file's owner, so the owner check alone would accept a user's file
        // that somebody else linked here. Directories are left out because they normally have
        // several links; they end in EISDIR below.
        if (S_ISREG(named.st_mode) && named.st_nlink != 1) {
            return refuse(path, "a file with more than one link in a shared directory");
        }
    }
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (share.shared) {
        flags |= O_NOFOLLOW;
    }
    host::UniqueFd opened(::open(path.c_str(), flags));
    if (!opened.valid()) {
        // O_NOFOLLOW gives ELOOP for a symlink and opening a socket gives ENXIO. A FIFO opens at
        // once for reading with O_NONBLOCK and is caught by the type check.
        return errno == ELOOP || errno == ENXIO ? refuse(path, "a symlink or a socket") : errno;
    }
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) {
        return errno;
    }
    if (S_ISDIR(status.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse(path, "it is not a regular file");
    }
    // Device and inode together identify a file, so a mismatch means the name was given to another
    // file between lstat and open.
    if (share.shared && (status.st_dev != named.st_dev || status.st_ino != named.st_ino)) {
        return refuse(path, "it was replaced while it was checked");
    }
    if (const int failure = clear_nonblocking(opened.get())) {
        return failure;
    }
    file = std::move(opened);
    return 0;
}

// Judges the name without opening or logging anything; the text returned is the caller's to
// report.
std::string refusal_to_replace(const std::string& target) {
    const DirectoryShare share = share_of(directory_of(target));
    if (share.shared && !share.sticky) {
        return "others can write to the directory, which is not sticky";
    }
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
        return {};  // nothing there yet; in a sticky directory nobody can take the name back
    }
    if (S_ISLNK(status.st_mode)) {
        return "a symlink is in its place";
    }
    if (!S_ISREG(status.st_mode)) {
        return "what is in its place is not a regular file";
    }
    // In a directory that is not shared, a regular file of another owner may be replaced.
    if (share.shared && status.st_uid != ::geteuid()) {
        return "another user's file is in its place in a shared directory";
    }
    return {};
}

}  // namespace kevorta::command
