// Telling our caller the directory we end in (one current directory shared
// by every program, as on DOS).
#pragma once

#include <optional>
#include <string>

namespace kevorta::command {

// The file named by KEVORTA_CWD_FILE when kvcommand started, if any, made
// absolute against the directory it started in.
std::optional<std::string> directory_report_file(const char* const* environment);

// Writes the host path of the current directory into `file` (replacing what
// it held, no line end). False, with a message on standard error, when it
// cannot.
bool report_current_directory(const std::string& file);

}  // namespace kevorta::command
