// Writing kvcommand's own output: whole texts, DOS line ends.
#pragma once

#include <string_view>

namespace kevorta::command {

// Writes all of `text`, retrying after interruptions; false on a failure
// (a closed pipe, a full disk).
bool write_all(int descriptor, std::string_view text);

// `text` and a CR LF, as DOS commands end their lines.
bool write_line(int descriptor, std::string_view text);

// An error message: written as a line to `descriptor` (standard error or
// where it was redirected) and logged, so a sysop finds it when nobody saw
// the screen.
bool write_error_line(int descriptor, std::string_view message);

}  // namespace kevorta::command
