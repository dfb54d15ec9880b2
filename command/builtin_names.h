// The names of the commands kvcommand runs itself.
#pragma once

#include <optional>
#include <string_view>

namespace kevorta::command {

// The built-in command `name` (any letter case) stands for, in its canonical
// upper-case spelling; nothing for a program name.
std::optional<std::string_view> builtin_name(std::string_view name);

// The longest built-in name that `word` starts with, when a `.` or `\` comes
// right after it (`CD..`, `CD\DIR`, `ECHO.`): its length, else 0.
std::size_t builtin_prefix_length(std::string_view word);

}  // namespace kevorta::command
