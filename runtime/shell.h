// Running one command line through the command processor named by COMSPEC.
#pragma once

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

// Starts `COMSPEC /C <command>` (no arguments for an empty command), shows
// its output on the console, waits for the command processor to end and
// adopts the directory it reports. Error 5 without COMSPEC; the host's
// failure to start it through the DOS error table.
void run_shell_command(const Text& command, const CallSite& site = CallSite::current());

}  // namespace kevorta
