// Opening the files a command's `<`, `>` and `>>` name.
#pragma once

#include <vector>

#include "command/command_line.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::command {

struct OpenedRedirections {
    host::UniqueFd input;   // invalid: no input redirection
    host::UniqueFd output;  // invalid: no output redirection
};

// Opens every redirection in the order written (the last of each direction
// is kept): an input file must exist, an output file is created under the
// name given or emptied (appended to for `>>`), never through a symlink;
// an input file another user may have planted is refused (file_safety.h).
// NUL is the null device and CON the standard stream itself, in any
// directory and with any extension; the ports (PRN, AUX, LPT1-3, COM1-4)
// are refused as not ready. On a failure the message goes to
// `error_output` and the result is false; nothing is to run then.
bool open_redirections(const std::vector<Redirection>& redirections, OpenedRedirections& opened,
                       int error_output);

}  // namespace kevorta::command
