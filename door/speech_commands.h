// The seven command lines that have FINAL.TXT read aloud and bring the door
// back to its own directory.
#pragma once

#include "runtime/text.h"

namespace kevorta {

// Runs, in this order and with nothing in between: "Move Final.txt <speech>",
// "CD <speech>", "SBTALKER/DBLASTER", "READ<FINAL.TXT", "REMOVE",
// "DEL fINAL.TXT", "CD <door>", each through the command processor, holding
// the node lock for the whole sequence. The paths are used exactly as read.
// Each command's exit status is logged. Returns the number (1 to 7) of the
// first command whose command processor exited non-zero, 0 when none did,
// or `commands_not_run` when the node lock could not be had and so no
// command ran.
int run_speech_commands(const Text& speech_package_path, const Text& door_path);

inline constexpr int commands_not_run = -1;

}  // namespace kevorta
