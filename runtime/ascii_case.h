// Letter case as DOS sees it: the ASCII letters only, every other byte as it
// is, whatever the host's locale says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kevorta {

constexpr char upper_ascii(char byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

inline std::string upper_ascii(std::string_view text) {
    std::string result(text);
    for (char& byte : result) {
        byte = upper_ascii(byte);
    }
    return result;
}

constexpr bool is_ascii_letter(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

constexpr bool equal_ignoring_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (upper_ascii(left[index]) != upper_ascii(right[index])) {
            return false;
        }
    }
    return true;
}

}  // namespace kevorta
