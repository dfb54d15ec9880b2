// An owned file descriptor, closed when it goes out of scope.
#pragma once

#include <string>
#include <utility>

namespace kevorta::speech {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// The text of errno value `error`, for messages.
std::string error_text(int error);

// Writes all of `data`; false (errno set) on failure. Retries on EINTR and
// never raises SIGPIPE on sockets.
bool write_all(int fd, const void* data, std::size_t size);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no socket or pipe opened later takes the place of a standard handle.
void ensure_standard_descriptors();

}  // namespace kevorta::speech
