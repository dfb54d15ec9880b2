// Letter case as DOS sees it: ASCII letters only, every other byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace kevorta::command {

inline char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upper_ascii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = upper_ascii(c);
    }
    return result;
}

inline bool equal_ignoring_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (upper_ascii(left[i]) != upper_ascii(right[i])) {
            return false;
        }
    }
    return true;
}

inline bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace kevorta::command
