// The built-in names, kept apart from their code so the parser needs nothing
// else.
#include "command/builtin_names.h"

#include <array>

#include "runtime/ascii_case.h"

namespace kevorta::command {

namespace {

// Tells whether a word names a built-in command, by letter case-blind comparison with this fixed
// list. The parser can ask for a whole match or for a name with `.` or `\` attached. Each name
// also needs a row in the table of builtins.cpp.
constexpr std::array<std::string_view, 19> names = {
    "CD",   "CHDIR", "COPY", "DEL", "DIR", "ECHO",   "ERASE", "EXIT", "MD",   "MKDIR",
    "MOVE", "PATH",  "RD",   "REM", "REN", "RENAME", "RMDIR", "SET",  "TYPE",
};

}  // namespace

std::optional<std::string_view> builtin_name(std::string_view name) {
    for (std::string_view candidate : names) {
        if (equal_ignoring_case(candidate, name)) {
            // The view points into the constant list, so it outlives the caller's text.
            return candidate;
        }
    }
    return std::nullopt;
}

std::size_t builtin_prefix_length(std::string_view word) {
    std::size_t longest = 0;
    for (std::string_view candidate : names) {
        // The strict size test keeps the character after the name within `word`; a bare `CD` gives
        // 0.
        if (candidate.size() < word.size() && candidate.size() > longest &&
            equal_ignoring_case(candidate, word.substr(0, candidate.size()))) {
            const char next = word[candidate.size()];
            if (next == '.' || next == '\\') {
                longest = candidate.size();
            }
        }
    }
    return longest;
}

}  // namespace kevorta::command
