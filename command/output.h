// Writing kvcommand's own output: whole texts (runtime/host/descriptor_io.h),
// DOS line ends.
#pragma once

#include <string_view>

namespace kevorta::command {

// `text` and a CR LF, as DOS commands end their lines.
bool write_line(int descriptor, std::string_view text);

// An error message: written as a line to `descriptor` (standard error or
// where it was redirected) and logged, so a sysop finds it when nobody saw
// the screen.
bool write_error_line(int descriptor, std::string_view message);

}  // namespace kevorta::command
