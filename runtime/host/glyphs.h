// The glyph a PC text screen shows for each byte, as Unicode.
#pragma once

#include <string_view>

namespace kevorta::host {

// The Unicode character shown for a code page 437 byte (all 256 bytes have one).
char32_t cp437_glyph(unsigned char byte);
// The same glyph encoded as UTF-8 (1 to 3 bytes); lives as long as the program.
std::string_view cp437_utf8(unsigned char byte);

// Whether a terminal advances its cursor by exactly one cell for the glyph:
// only plain ASCII is trusted; other glyphs may be drawn wide.
inline bool glyph_advance_is_certain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

}  // namespace kevorta::host
