// NodeLock: flock on a file in the speech package directory, waited for by
// trying again at short intervals until the deadline.
#include "door/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "runtime/host/dos_path.h"

namespace kevorta {

namespace {

constexpr std::chrono::milliseconds retry_interval{20};

}  // namespace

NodeLock::NodeLock(const Text& speech_package_path, std::chrono::milliseconds wait) {
    const host::ResolvedPath directory =
        host::resolve_dos_path(speech_package_path.view(), host::PathUse::existing);
    if (directory.dos_error != 0) {
        return;
    }
    std::string lock_path = directory.host_path;
    if (lock_path.empty() || lock_path.back() != '/') {
        lock_path += '/';
    }
    lock_path += node_lock_file_name;
    // Close-on-exec: a resident program started by a command must not carry
    // the lock away with it. Writable for every node's user as far as the
    // umask allows; a node that may only read it locks it all the same. A
    // symbolic link planted in its place is not followed.
    descriptor_ =
        ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (descriptor_ < 0) {
        descriptor_ = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    }
    if (descriptor_ < 0) {
        return;
    }
    path_ = lock_path;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return;  // a file system without locks
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(retry_interval);
    }
}

NodeLock::~NodeLock() {
    if (descriptor_ >= 0) {
        // Closing gives the lock up; nothing is left to do if close fails.
        (void)::close(descriptor_);
    }
}

}  // namespace kevorta
