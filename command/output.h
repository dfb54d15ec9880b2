// Writing kvcommand's own output: whole texts, DOS line ends.
#pragma once

#include <unistd.h>

#include <string_view>

namespace kevorta::command {

// A descriptor closed when its owner goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int value) : value_(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : value_(other.value_) { other.value_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = other.value_;
            other.value_ = -1;
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return value_; }
    bool valid() const { return value_ >= 0; }
    // Hands the descriptor over (to close it with its result checked).
    int release() {
        const int value = value_;
        value_ = -1;
        return value;
    }
    void reset() {
        if (value_ >= 0) {
            // Nothing useful is left to do when close fails.
            (void)::close(value_);
            value_ = -1;
        }
    }

  private:
    int value_ = -1;
};

// Writes all of `text`, retrying after interruptions; false on a failure
// (a closed pipe, a full disk).
bool write_all(int descriptor, std::string_view text);

// `text` and a CR LF, as DOS commands end their lines.
bool write_line(int descriptor, std::string_view text);

}  // namespace kevorta::command
