// Spot checks of the code page 437 screen glyphs against the PC's table.
#include "runtime/host/glyphs.h"

#include <gtest/gtest.h>

#include <set>

namespace kevorta::host {
namespace {

// Pins the byte-to-glyph mapping in two ways. Chosen bytes are compared with both their code point
// and their UTF-8 text, and then all 256 bytes go through the code point function to count
// distinct results. The samples catch a wrong entry, while the count catches two bytes sharing a
// glyph.
TEST(Glyphs, BytesShowTheirPcScreenGlyph) {
    struct GlyphCase {
        unsigned char byte;
        char32_t glyph;
        const char* utf8;
    };
    const GlyphCase cases[] = {
        {0x00, U' ', " "},           {0x01, U'\u263A', "\u263A"}, {0x07, U'\u2022', "\u2022"},
        {0x0A, U'\u25D9', "\u25D9"}, {0x1B, U'\u2190', "\u2190"}, {0x1F, U'\u25BC', "\u25BC"},
        {0x20, U' ', " "},           {0x41, U'A', "A"},           {0x7E, U'~', "~"},
        {0x7F, U'\u2302', "\u2302"}, {0x80, U'\u00C7', "\u00C7"}, {0x9B, U'\u00A2', "\u00A2"},
        {0xB0, U'\u2591', "\u2591"}, {0xC9, U'\u2554', "\u2554"}, {0xDB, U'\u2588', "\u2588"},
        {0xE1, U'\u00DF', "\u00DF"}, {0xE3, U'\u03C0', "\u03C0"}, {0xFE, U'\u25A0', "\u25A0"},
        {0xFF, U'\u00A0', "\u00A0"},
    };
    for (const auto& c : cases) {
        // The cast makes a failure print the byte as a number; 0x07 shows as 7.
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(cp437_glyph(c.byte), c.glyph);
        EXPECT_EQ(cp437_utf8(c.byte), c.utf8);
    }
}

TEST(Glyphs, EveryByteHasItsOwnGlyphExceptTheTwoBlanks) {
    std::set<char32_t> glyphs;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 0; byte < 256; ++byte) {
        glyphs.insert(cp437_glyph(static_cast<unsigned char>(byte)));
    }
    EXPECT_EQ(glyphs.size(), 255u);  // 0x00 and 0x20 are both a blank
}

}  // namespace
}  // namespace kevorta::host
