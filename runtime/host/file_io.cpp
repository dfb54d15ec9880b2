// Thin host file calls for the sequential files.
#include "runtime/host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kevorta::host {

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    close();
}

int FileHandle::close() {
    if (descriptor_ < 0) {
        return 0;
    }
    const int descriptor = std::exchange(descriptor_, -1);
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    return ::close(descriptor) == 0 ? 0 : errno;
}

int open_host_file(const std::string& path, FileAccess access, FileHandle& file) {
    int flags = O_CLOEXEC;
    switch (access) {
        case FileAccess::read:
            flags |= O_RDONLY;
            break;
        case FileAccess::write_truncate:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case FileAccess::write_append:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            break;
        case FileAccess::read_write:
            flags |= O_RDWR | O_CREAT;
            break;
    }
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return errno;
    }
    FileHandle opened(descriptor);
    if (access == FileAccess::read) {
        // A directory opens for reading on this host but not on DOS.
        struct stat status {};
        if (fstat(descriptor, &status) != 0) {
            return errno;
        }
        if (S_ISDIR(status.st_mode)) {
            return EISDIR;
        }
    }
    file = std::move(opened);
    return 0;
}

IoResult host_file_size(const FileHandle& file) {
    IoResult result;
    struct stat status {};
    if (fstat(file.descriptor(), &status) != 0) {
        result.error = errno;
    } else if (S_ISREG(status.st_mode)) {
        result.count = static_cast<std::size_t>(status.st_size);
    }
    return result;
}

namespace {

FileIdentity identity_of(const struct stat& status) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    return identity;
}

}  // namespace

int host_file_identity(const FileHandle& file, FileIdentity& identity) {
    struct stat status {};
    if (fstat(file.descriptor(), &status) != 0) {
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

IoResult read_block(const FileHandle& file, unsigned char* buffer, std::size_t size) {
    IoResult result;
    while (result.count < size) {
        const ssize_t got = ::read(file.descriptor(), buffer + result.count, size - result.count);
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

IoResult write_once(const FileHandle& file, const char* bytes, std::size_t size) {
    IoResult result;
    ssize_t written;
    do {
        written = ::write(file.descriptor(), bytes, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        result.error = errno;
    } else {
        result.count = static_cast<std::size_t>(written);
    }
    return result;
}

}  // namespace kevorta::host
