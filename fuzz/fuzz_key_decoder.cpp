// Arbitrary terminal bytes through the console's key decoder, once all at
// once and once with the Esc wait running out after every byte: no crash,
// no endless loop, never more keys than bytes, and every key a PC key
// (a character, or character 0 with a scan code the decoder knows).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz/checks.h"
#include "runtime/host/keyboard.h"

namespace {

using kevorta::fuzz::require;
using kevorta::host::Key;

// The cursor block, keypad 5 and F1 to F12.
bool is_known_scan(std::uint8_t scan) {
    constexpr std::uint8_t known[] = {0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50,
                                      0x51, 0x52, 0x53, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
                                      0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86};
    return std::find(std::begin(known), std::end(known), scan) != std::end(known);
}

void check_keys(const std::vector<Key>& keys, const std::uint8_t* data, std::size_t size) {
    require(keys.size() <= size, "more keys than bytes");
    const bool had_nul = std::find(data, data + size, 0) != data + size;
    for (const Key& key : keys) {
        if (key.scan != 0) {
            require(key.character == 0, "a key with both a character and a scan code");
            require(is_known_scan(key.scan), "a scan code no key has");
        } else if (key.character == 0) {
            require(had_nul, "an empty key from input without a NUL byte");
        } else {
            // Line ends are Enter, DEL is Backspace: neither comes through raw.
            require(key.character != '\n' && key.character != 0x7F, "a raw LF or DEL key");
        }
    }
}

// Without an Esc, every byte is a key of its own, bar the LF of a CR LF.
void check_plain_text(const std::vector<Key>& keys, const std::uint8_t* data, std::size_t size) {
    if (std::find(data, data + size, 0x1B) != data + size) {
        return;
    }
    std::size_t next = 0;
    for (std::size_t index = 0; index < size; ++index) {
        const std::uint8_t byte = data[index];
        if (byte == '\n' && index > 0 && data[index - 1] == '\r') {
            continue;
        }
        const unsigned char expected = byte == '\r' || byte == '\n'   ? 13
                                       : byte == 0x7F || byte == 0x08 ? 8
                                                                      : byte;
        require(next < keys.size(), "a plain byte gave no key");
        require(keys[next] == Key{expected, 0}, "a plain byte gave another key");
        ++next;
    }
    require(next == keys.size(), "plain text gave extra keys");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kevorta::host::KeyDecoder decoder;
    std::vector<Key> keys;
    for (std::size_t index = 0; index < size; ++index) {
        decoder.feed(data[index], keys);
    }
    decoder.expire(keys);
    require(!decoder.pending(), "bytes still pending after the wait ran out");
    check_keys(keys, data, size);
    check_plain_text(keys, data, size);

    kevorta::host::KeyDecoder slow;
    std::vector<Key> slow_keys;
    for (std::size_t index = 0; index < size; ++index) {
        slow.feed(data[index], slow_keys);
        if (slow.pending()) {
            slow.expire(slow_keys);
        }
    }
    require(!slow.pending(), "bytes pending after every wait ran out");
    check_keys(slow_keys, data, size);
    return 0;
}
