// Whole writes and descriptor housekeeping over write(2), send(2) and close_range(2).
#include "runtime/host/descriptor_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kevorta::host {

// Works because open returns the lowest free number. With only 1 closed, the first pass gets 1 and
// keeps it, and the second gets a number above 2, closes it and stops.
void ensure_standard_descriptors() {
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (fd > 2) {
            ::close(fd);
            return;
        }
        // Standard handles are inherited by nothing we start, but keep them open.
        ::fcntl(fd, F_SETFD, 0);
    }
}

// A write may take only part of the bytes, so the loop goes on from where it stopped. After false,
// some of the data may already have gone out. For a descriptor that is no socket, SIGPIPE is left
// to the caller.
bool write_all(int fd, const void* data, std::size_t size) {
    struct stat status {};
    const bool is_socket = ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written =
            is_socket ? ::send(fd, bytes, size, MSG_NOSIGNAL) : ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

long read_some(int fd, void* buffer, std::size_t size) {
    return static_cast<long>(::read(fd, buffer, size));
}

UniqueFd duplicate_descriptor(int fd) {
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

UniqueFd open_null_input() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// Closes the gaps between the sorted numbers. For {7, 3, 5}: 3 moves `from` to 4, 5 closes 4, 7
// closes 6, and the last call closes 8 and up.
void close_descriptors_except(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (const int fd : keep) {
        // Passes over standard handles, negative numbers and duplicates, which would otherwise
        // move `from` backwards.
        if (fd < static_cast<int>(from)) {
            continue;
        }
        if (static_cast<unsigned>(fd) > from) {
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        }
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0U, 0);
}

}  // namespace kevorta::host
