// Taking a DOS command line apart the way a DOS command processor does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/command_line.h"

namespace kevorta::command {

// Parses one command line. The line ends at its first CR, LF or NUL: what
// follows is never run. Leading blanks and `@` are skipped; `<file`, `>file`
// and `>>file` may stand anywhere, with or without blanks after the sign, the
// name ending at a blank or another sign; `|` joins commands. Inside double
// quotes none of these signs counts. The command name ends at a blank, tab,
// `/`, `=`, `;` or `,`; a built-in name followed by `.` or `\` ends there too.
CommandLine parse_command_line(std::string_view line);

// A tail split at blanks and tabs, double quotes grouping (and removed).
std::vector<std::string> split_arguments(std::string_view tail);

}  // namespace kevorta::command
