// An owned file descriptor, closed when its owner goes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kevorta::host {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over, for a close whose result is checked.
    int release() { return std::exchange(fd_, -1); }
    // Closes now: 0, or the errno value of a failed close. Linux releases
    // the descriptor even when close reports an error, so it is never
    // retried and the owner holds nothing afterwards.
    int close() {
        if (fd_ < 0) {
            return 0;
        }
        return ::close(release()) == 0 ? 0 : errno;
    }
    // Closes the descriptor held, if any, and takes `fd` in its place.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            // The descriptor is gone whatever close reports, EINTR included:
            // nothing to retry.
            (void)::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace kevorta::host
