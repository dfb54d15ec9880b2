/*
 * Looks up the ASCII spelling of one non-ASCII character at a time. Both entry points check the
 * argument against range bounds, then use its offset in the range as a table index; scattered code
 * points go through a switch. An empty result joins the characters on either side, a blank keeps
 * them apart. Nothing is allocated or remembered between calls: the views point into constant data
 * and stay valid for the whole run.
 */
#include "speech/text/transliteration.h"

#include <array>

namespace kevorta::speech {
namespace {

// Stands in for characters without a spelling. With an empty string instead, the words on either
// side of a dash would run together.
constexpr std::string_view blank = " ";

// Code page 437, 0x80 to 0xFF.
constexpr std::array<std::string_view, 128> cp437_high = {
    // 0x80
    "C",
    "u",
    "e",
    "a",
    "a",
    "a",
    "a",
    "c",
    "e",
    "e",
    "e",
    "i",
    "i",
    "i",
    "A",
    "A",
    // 0x90
    "E",
    "ae",
    "AE",
    "o",
    "o",
    "o",
    "u",
    "u",
    "y",
    "O",
    "U",
    " ",
    " ",
    " ",
    " ",
    "f",
    // 0xA0
    "a",
    "i",
    "o",
    "u",
    "n",
    "N",
    "a",
    "o",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    // 0xB0-0xDF: shades, box drawing and blocks
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    // 0xE0: Greek letters (0xE1 is the German sharp s on the PC)
    "a",
    "ss",
    "G",
    "p",
    "S",
    "s",
    "u",
    "t",
    "F",
    "Th",
    "O",
    "d",
    " ",
    "f",
    "e",
    " ",
    // 0xF0: mathematical signs, the no-break space
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
};

// U+00A0 to U+00FF.
constexpr std::array<std::string_view, 96> latin1_high = {
    // U+00A0: symbols, except the ordinal indicators and micro sign
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    "a",
    " ",
    " ",
    "",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    " ",
    "u",
    " ",
    " ",
    " ",
    " ",
    "o",
    " ",
    " ",
    " ",
    " ",
    " ",
    // U+00C0
    "A",
    "A",
    "A",
    "A",
    "A",
    "A",
    "AE",
    "C",
    "E",
    "E",
    "E",
    "E",
    "I",
    "I",
    "I",
    "I",
    // U+00D0
    "D",
    "N",
    "O",
    "O",
    "O",
    "O",
    "O",
    " ",
    "O",
    "U",
    "U",
    "U",
    "U",
    "Y",
    "Th",
    "ss",
    // U+00E0
    "a",
    "a",
    "a",
    "a",
    "a",
    "a",
    "ae",
    "c",
    "e",
    "e",
    "e",
    "e",
    "i",
    "i",
    "i",
    "i",
    // U+00F0
    "d",
    "n",
    "o",
    "o",
    "o",
    "o",
    "o",
    " ",
    "o",
    "u",
    "u",
    "u",
    "u",
    "y",
    "th",
    "y",
};

// U+0100 to U+017F (Latin Extended-A): one base letter each, '?' where the
// letter needs two.
constexpr std::string_view latin_extended_a =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKk"
    "kLlLlLlLlLlNnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

// U+0410 to U+044F (basic Cyrillic), upper case then lower case.
constexpr std::array<std::string_view, 32> cyrillic_upper = {
    "A", "B", "V", "G", "D", "E",  "Zh", "Z",  "I",  "Y",    "K", "L", "M", "N", "O",  "P",
    "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "",  "Y", "",  "E", "Yu", "Ya",
};
// Same order as cyrillic_upper, so the offsets agree: 0x449 - 0x430 = 25 gives "shch", as 0x429 -
// 0x410 gives "Shch". The hard and soft signs, at 26 and 28, give nothing.
constexpr std::array<std::string_view, 32> cyrillic_lower = {
    "a", "b", "v", "g", "d", "e",  "zh", "z",  "i",  "y",    "k", "l", "m", "n", "o",  "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "",  "y", "",  "e", "yu", "ya",
};

// Takes 0x100 to 0x17F only, which the caller has checked. The cases cover each '?' in the table,
// so no '?' is ever returned.
std::string_view latin_extended_a_letter(char32_t code_point) {
    switch (code_point) {
        case 0x132:
            return "IJ";
        case 0x133:
            return "ij";
        case 0x149:
            return "n";
        case 0x14A:
            return "Ng";
        case 0x14B:
            return "ng";
        case 0x152:
            return "OE";
        case 0x153:
            return "oe";
        default:
            // U+0141 has offset 65 and gives "L". The view is one character inside the table with
            // no zero byte behind it, so go by its size and don't pass data() on as a C string.
            return latin_extended_a.substr(code_point - 0x100, 1);
    }
}

}  // namespace

std::string_view transliterate_cp437(std::uint8_t byte) {
    // A smaller byte would give a negative offset, which as an index lands far beyond the 128
    // entries.
    if (byte < 0x80) {
        return blank;
    }
    // For example 0x9A - 0x80 = 26, the "U" in the row for 0x90.
    return cp437_high[byte - 0x80];
}

std::string_view transliterate_code_point(char32_t code_point) {
    // ASCII ends here too: 'A' would come back as a blank, so callers must copy ASCII themselves.
    if (code_point < 0xA0) {
        return blank;
    }
    if (code_point <= 0xFF) {
        // The soft hyphen, U+00AD at offset 13, gives nothing, so a word that holds one stays
        // whole.
        return latin1_high[code_point - 0xA0];
    }
    if (code_point <= 0x17F) {
        return latin_extended_a_letter(code_point);
    }
    // An "e" followed by U+0301 is spoken as plain "e"; a blank for the mark would cut the word in
    // two.
    if (code_point >= 0x300 && code_point <= 0x36F) {
        return "";  // combining marks: the base letter came before
    }
    if (code_point >= 0x410 && code_point <= 0x42F) {
        return cyrillic_upper[code_point - 0x410];
    }
    if (code_point >= 0x430 && code_point <= 0x44F) {
        return cyrillic_lower[code_point - 0x430];
    }
    switch (code_point) {
        case 0x218:  // Romanian comma-below letters
            return "S";
        case 0x219:
            return "s";
        case 0x21A:
            return "T";
        case 0x21B:
            return "t";
        // This letter and its lower case lie outside the block from 0x410 to 0x44F, so the tables
        // don't reach them.
        case 0x401:
            return "Yo";
        case 0x451:
            return "yo";
        // As a blank, a curly apostrophe would turn "don't" into "don t".
        case 0x2018:
        case 0x2019:
            return "'";
        case 0x200B:  // zero width space, word joiner, byte order mark
        case 0x2060:
        case 0xFEFF:
            return "";
        default:
            return blank;
    }
}

}  // namespace kevorta::speech
