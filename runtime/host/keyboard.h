// Turns the bytes a terminal sends for keys into PC keys: a character code
// and, for keys without a character, a scan code with character 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kevorta::host {

struct Key {
    unsigned char character = 0;  // 0 for keys that deliver no character
    std::uint8_t scan = 0;        // scan code where the key has no character; else 0

    friend bool operator==(const Key&, const Key&) = default;
};

inline constexpr unsigned char key_backspace = 8;
inline constexpr unsigned char key_enter = 13;
inline constexpr unsigned char key_escape = 27;
inline constexpr std::uint8_t scan_left_arrow = 0x4B;

// Decodes key bytes one at a time. A lone Esc cannot be told from the start
// of a sequence by its byte alone: while `pending()` the reader waits a short
// time for more bytes and calls `expire()` when none came. No clock in here,
// so tests drive it byte by byte.
class KeyDecoder {
  public:
    // Appends the keys `byte` completes to `keys`.
    void feed(unsigned char byte, std::vector<Key>& keys);
    // Bytes of an unfinished sequence are waiting.
    bool pending() const { return !sequence_.empty(); }
    // Nothing followed in time: a lone Esc is the Esc key; a cut-off sequence
    // is dropped.
    void expire(std::vector<Key>& keys);

  private:
    void finish_csi(std::vector<Key>& keys);
    void finish_ss3(unsigned char final, std::vector<Key>& keys);

    std::string sequence_;  // from the Esc on
    bool after_carriage_return_ = false;
};

}  // namespace kevorta::host
