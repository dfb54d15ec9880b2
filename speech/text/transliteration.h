// Non-ASCII letters as the ASCII letters a speech engine can pronounce.
#pragma once

#include <cstdint>
#include <string_view>

namespace kevorta::speech {

// ASCII text for byte 0x80-0xFF of code page 437: a base letter or two
// ("Ü" -> "U", "ß" -> "ss"), or a blank for line art and symbols.
std::string_view transliterate_cp437(std::uint8_t byte);

// ASCII text for a Unicode code point at or above 0x80: base letters for
// Latin and Cyrillic letters, nothing for combining marks and the byte order
// mark, a blank for everything else.
std::string_view transliterate_code_point(char32_t code_point);

}  // namespace kevorta::speech
