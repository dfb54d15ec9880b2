// Lock files over open(2), flock(2) and stat(2).
#include "runtime/host/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace kevorta::host {

UniqueFd open_lock_file(const std::string& path, bool writable) {
    const int access = writable ? O_RDWR : O_RDONLY;
    // O_NOFOLLOW refuses a link only as the last part of the path; directories before it may still
    // be links.
    return UniqueFd(
        ::open(path.c_str(), access | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
}

int lock_exclusively(const UniqueFd& file, bool wait) {
    if (!wait) {
        return ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    }
    int locked = 0;
    do {
        locked = ::flock(file.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

bool still_named(const UniqueFd& file, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    // Inode numbers repeat across file systems, so the device must match too. A path that is gone
    // fails stat and counts as not named. The answer holds only if asked with the lock held, as
    // the holder removes the file.
    return ::fstat(file.get(), &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

}  // namespace kevorta::host
