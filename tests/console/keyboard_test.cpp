// Key bytes from a terminal to PC keys, driven byte by byte with the Esc
// timeout called explicitly (no clock).
#include "runtime/host/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kevorta::host {
namespace {

// Feeds terminal bytes to a KeyDecoder and compares the keys it appends to the caller's vector.
// The table test goes through decode, which builds a new decoder for each input so that no
// half-read sequence reaches the next case. The last test drives one decoder by hand and looks at
// its pending state between bytes. Expected keys carry either a character or a scan code, with the
// other part zero.
constexpr Key character(unsigned char c) {
    return Key{c, 0};
}
constexpr Key scan(std::uint8_t code) {
    return Key{0, code};
}
const Key enter = character(13);
const Key backspace = character(8);
const Key escape = character(27);
const Key left = scan(0x4B);

// `|` in the input stands for "nothing more came in time".
std::vector<Key> decode(const std::string& input) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (const char byte : input) {
        if (byte == '|') {
            decoder.expire(keys);
        } else {
            // Where char is signed, 0x82 and 0xFF are negative here; the cast hands the decoder
            // 130 and 255.
            decoder.feed(static_cast<unsigned char>(byte), keys);
        }
    }
    // Nothing expires at the end, so a case that leaves a lone Esc open must carry its own marker
    // to get the key.
    return keys;
}

struct DecodeCase {
    const char* rule;
    std::string input;
    std::vector<Key> keys;
};

TEST(KeyDecoder, TurnsTerminalBytesIntoPcKeys) {
    // The quick-typing input is split after \x1b because a hex escape swallows following hex
    // digits, and a, b and c are hex digits. Note the two timeouts: Esc [ alone becomes two keys,
    // but once parameters have followed the whole sequence is dropped.
    const DecodeCase cases[] = {
        {"plain characters",
         "aZ1 ",
         {character('a'), character('Z'), character('1'), character(' ')}},
        {"Enter as CR", "\r", {enter}},
        {"Enter as LF", "\n", {enter}},
        {"CR LF is one Enter", "\r\n", {enter}},
        {"two Enters as CR CR", "\r\r", {enter, enter}},
        {"LF LF is two Enters", "\n\n", {enter, enter}},
        {"Backspace as DEL", "\x7f", {backspace}},
        {"Backspace as BS", "\b", {backspace}},
        {"Left arrow, CSI", "\x1b[D", {left}},
        {"Left arrow, SS3", "\x1bOD", {left}},
        {"Left arrow with a modifier", "\x1b[1;5D", {left}},
        {"other cursor keys give character 0",
         "\x1b[A\x1bOB\x1b[C\x1b[H\x1b[F",
         {scan(0x48), scan(0x50), scan(0x4D), scan(0x47), scan(0x4F)}},
        {"F1-F4 as SS3", "\x1bOP\x1bOS", {scan(0x3B), scan(0x3E)}},
        {"F5 and F12 as CSI n ~", "\x1b[15~\x1b[24~", {scan(0x3F), scan(0x86)}},
        {"Delete and Page Down", "\x1b[3~\x1b[6~", {scan(0x53), scan(0x51)}},
        {"Linux console F1", "\x1b[[A", {scan(0x3B)}},
        {"a lone Esc once the wait is over", "\x1b|", {escape}},
        {"Esc then text typed quickly",
         "\x1b"
         "abc",
         {escape, character('a'), character('b'), character('c')}},
        {"Esc Esc", "\x1b\x1b|", {escape, escape}},
        {"Esc then a typed [ alone", "\x1b[|", {escape, character('[')}},
        {"Esc then O and a letter that is no key",
         "\x1bOx",
         {escape, character('O'), character('x')}},
        {"a cut-off sequence is dropped", "\x1b[1;|x", {character('x')}},
        {"unknown sequences are dropped whole",
         "\x1b[99~\x1b[?1;2c\x1b[<0;3;4Mq",
         {character('q')}},
        {"a late cursor report is no key", "\x1b[12;40Rz", {character('z')}},
        {"control characters are keys", "\t\x0c\x01", {character(9), character(12), character(1)}},
        {"bytes above 127 are keys", "\x82\xff", {character(0x82), character(0xFF)}},
        {"keypad Enter", "\x1bOM", {enter}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(decode(c.input), c.keys);
    }
}

TEST(KeyDecoder, WaitsOnlyWhileASequenceIsOpen) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed('a', keys);
    EXPECT_FALSE(decoder.pending());
    decoder.feed(0x1b, keys);
    EXPECT_TRUE(decoder.pending());
    // Esc [ is still only a prefix. D completes it, so three bytes give one key.
    decoder.feed('[', keys);
    EXPECT_TRUE(decoder.pending());
    decoder.feed('D', keys);
    EXPECT_FALSE(decoder.pending());
    EXPECT_EQ(keys, (std::vector<Key>{character('a'), left}));
}

}  // namespace
}  // namespace kevorta::host
