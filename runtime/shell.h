// Running one command line through the command processor named by COMSPEC.
#pragma once

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

// Starts `COMSPEC /C <command>` (no arguments for an empty command), shows
// its output on the console, waits for the command processor to end and
// adopts the directory it reports. Error 5 without COMSPEC; the host's
// failure to start it through the DOS error table. Returns the command
// processor's exit status (0 when it ended normally with 0; a process ended
// by a signal gives 128 + the signal's number).
int run_shell_command(const Text& command, const CallSite& site = CallSite::current());

}  // namespace kevorta
