// Text strings: 0 to 32767 bytes, any byte value, value semantics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/errors.h"

namespace kevorta {

inline constexpr std::size_t max_text_length = 32767;

// A byte string with its length beside it; no terminator, bytes shown in
// code page 437 and never translated. Copies are independent.
class Text {
  public:
    Text() = default;
    // Error 15 when `bytes` is longer than 32767 bytes.
    Text(std::string_view bytes, const CallSite& site = CallSite::current());
    Text(const char* bytes, const CallSite& site = CallSite::current())
        : Text(std::string_view(bytes), site) {}
    // Takes the bytes over without copying; error 15 as above.
    Text(std::string&& bytes, const CallSite& site = CallSite::current());

    const std::string& bytes() const { return bytes_; }
    std::string_view view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    unsigned char operator[](std::size_t index) const {
        return static_cast<unsigned char>(bytes_[index]);
    }

    friend bool operator==(const Text&, const Text&) = default;

  private:
    std::string bytes_;
};

// Left followed by right; error 15 when the result would pass 32767 bytes.
Text concatenate(const Text& left, const Text& right, const CallSite& site = CallSite::current());

// Byte-wise unsigned comparison; a prefix is less. Negative, zero or positive.
int compare_text(const Text& left, const Text& right);

// Up to `count` bytes from the 1-based `start`; empty past the end. Error 5
// for a start below 1 or a negative count.
Text substring(const Text& text, std::int16_t start, std::int16_t count,
               const CallSite& site = CallSite::current());

std::int16_t text_length(const Text& text);

// The number at the start of `text` (radix forms &H, &O, &Q, &B, &; decimal
// with sign, fraction and E/D exponent), computed with a 64-bit mantissa; 0
// where no number can be read.
long double numeric_value(const Text& text);

// A real used as a whole number: nearest, halves to even; error 6 outside
// -32768..32767 (infinities and NaN included).
std::int16_t real_to_whole(long double value, const CallSite& site = CallSite::current());

}  // namespace kevorta
