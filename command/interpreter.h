// Running one command line: parse it, open its redirections, run each
// command of its pipe in turn.
#pragma once

#include <string_view>

#include "command/session.h"

namespace kevorta::command {

// Runs `line` and returns its exit status: the last command's (a program's
// own status, 128 + the signal that ended it; a built-in's 0 or 1), 1 when
// nothing could run (a syntax error, a missing file, a program not found),
// 0 for an empty line.
int run_command_line(std::string_view line, Session& session);

}  // namespace kevorta::command
