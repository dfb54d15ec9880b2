// Thin host file calls for the sequential files.
#include "runtime/host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kevorta::host {

namespace {

// DOS knows no FIFOs, devices or sockets under file names: all are refused
// the way a directory is.
int refusal_for_kind(mode_t mode) {
    if (S_ISREG(mode)) {
        return 0;
    }
    return S_ISDIR(mode) ? EISDIR : EACCES;
}

bool read_only(mode_t mode) {
    return (mode & 0222) == 0;
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Files are opened not blocking, so that a FIFO with no writer opens at once
// and is refused. What is kept is a regular file, for which the flag means
// nothing, so it is left set.
int open_for_reading(const std::string& path, UniqueFd& file, std::uint64_t& size) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return errno == ENXIO ? EACCES : errno;  // ENXIO: a socket
    }
    UniqueFd opened(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return errno;
    }
    if (const int refused = refusal_for_kind(status.st_mode)) {
        return refused;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    file = std::move(opened);
    return 0;
}

int open_for_writing(const std::string& path, FileAccess access, UniqueFd& file,
                     std::uint64_t& size) {
    struct stat before {};
    bool existed = true;
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno != ENOENT) {
            return errno;
        }
        existed = false;
    } else if (S_ISLNK(before.st_mode) || read_only(before.st_mode)) {
        return EACCES;
    } else if (const int refused = refusal_for_kind(before.st_mode)) {
        return refused;
    }
    int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CREAT;
    flags |= access == FileAccess::read_write ? O_RDWR : O_WRONLY;
    if (access == FileAccess::write_append) {
        flags |= O_APPEND;
    }
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // ELOOP: a symlink put there since; ENXIO: a FIFO nobody reads.
        return errno == ELOOP || errno == ENXIO ? EACCES : errno;
    }
    UniqueFd opened(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return errno;
    }
    // Checked again on what was opened: the name may have changed hands.
    if (const int refused = refusal_for_kind(status.st_mode)) {
        return refused;
    }
    if (existed && read_only(status.st_mode)) {
        return EACCES;
    }
    if (!existed && (status.st_mode & 0600) != 0600 &&
        ::fchmod(descriptor, (status.st_mode & 07777) | 0600) != 0) {
        return errno;
    }
    // A file this open made is empty already. Truncating it anyway is not
    // free: ext4 then flushes its data at close (auto_da_alloc), a disk write
    // per file at every logon.
    const bool made_empty_now = !existed && status.st_size == 0;
    if (access == FileAccess::write_truncate && !made_empty_now &&
        ::ftruncate(descriptor, 0) != 0) {
        return errno;
    }
    size = access == FileAccess::write_truncate ? 0 : static_cast<std::uint64_t>(status.st_size);
    file = std::move(opened);
    return 0;
}

}  // namespace

int open_host_file(const std::string& path, FileAccess access, UniqueFd& file,
                   std::uint64_t& size) {
    size = 0;
    if (access == FileAccess::read) {
        return open_for_reading(path, file, size);
    }
    return open_for_writing(path, access, file, size);
}

int open_replacement_file(const std::string& target, UniqueFd& file, std::string& temporary) {
    temporary.clear();
    mode_t mode = 0666 & ~current_umask();
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode) || read_only(existing.st_mode)) {
            return EACCES;
        }
        mode = existing.st_mode & 0777;  // no set-id bits on a text file
    } else if (errno != ENOENT) {
        return errno;
    }
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string candidate =
        (slash == std::string::npos ? std::string() : directory) + "." + name + "-XXXXXX";
    const int descriptor = ::mkostemp(candidate.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    UniqueFd opened(descriptor);
    temporary = candidate;
    if (::fchmod(descriptor, mode | 0600) != 0) {
        return errno;
    }
    file = std::move(opened);
    return 0;
}

int finish_replacement(UniqueFd& file, const std::string& temporary, const std::string& target) {
    int failure = 0;
    // On the disk before it takes the old file's place, so a crash leaves
    // one whole file or the other.
    if (::fsync(file.get()) != 0 && errno != EINVAL) {
        failure = errno;
    }
    if (const int closed = file.close(); failure == 0) {
        failure = closed;
    }
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        (void)::unlink(temporary.c_str());
    }
    return failure;
}

namespace {

FileIdentity identity_of(const struct stat& status) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    return identity;
}

}  // namespace

int host_file_identity(const UniqueFd& file, FileIdentity& identity) {
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        return errno;
    }
    identity = identity_of(status);
    return 0;
}

int host_path_identity(const std::string& path, FileIdentity& identity) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return errno;
    }
    identity = identity_of(status);
    return 0;
}

int host_entry_identity(const std::string& path, FileIdentity& identity) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno;
    }
    identity = identity_of(status);
    return 0;
}

int remove_host_file(const char* path) {
    return ::unlink(path) == 0 ? 0 : errno;
}

IoResult read_block(const UniqueFd& file, unsigned char* buffer, std::size_t size) {
    IoResult result;
    while (result.count < size) {
        const ssize_t got = ::read(file.get(), buffer + result.count, size - result.count);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            return result;
        }
        if (got == 0) {
            break;
        }
        result.count += static_cast<std::size_t>(got);
    }
    return result;
}

IoResult write_once(const UniqueFd& file, const char* bytes, std::size_t size) {
    IoResult result;
    ssize_t written;
    do {
        written = ::write(file.get(), bytes, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        result.error = errno;
    } else {
        result.count = static_cast<std::size_t>(written);
    }
    return result;
}

}  // namespace kevorta::host
