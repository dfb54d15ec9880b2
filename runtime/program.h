// Start-up, the command line and the end of a program.
#pragma once

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

// Where the console goes when KEVORTA_CONSOLE does not say: the door is
// headless (a BBS starts it on the caller's terminal), the setup uses /dev/tty.
enum class ConsoleDefault { headless, controlling_terminal };

// Runs before the program's code: reads the environment switches, sets up the
// console on the local terminal (or headless), installs the fatal-error
// handler and the signal handlers, keeps the command line.
void start_up(int argc, char** argv, ConsoleDefault console_default);

// The first call of every program's code.
void program_start(const CallSite& site = CallSite::current());

// The program's arguments joined by single blanks, leading spaces dropped.
Text command_line_text(const CallSite& site = CallSite::current());

// Closes all files, writes the screen dump, restores the terminal with the
// last screen left in place, and exits with status 0.
[[noreturn]] void program_end();

}  // namespace kevorta
