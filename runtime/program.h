// Start-up, the command line and the end of a program.
#pragma once

#include <string_view>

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

// For a program a sysop runs at a shell (the setup): a fatal error's plain
// sentence ("KE-VORTA.CFG: access denied in /srv/bbs/node3") also goes to
// standard error, on a line of its own once the terminal is restored, so the
// shell's prompt starts on a fresh line. Never for the door, whose standard
// error may be the caller's connection.
void report_fatal_errors_on_standard_error();

// The first call of every program's code.
void program_start(const CallSite& site = CallSite::current());

// The program's arguments joined by single blanks, leading spaces dropped.
Text command_line_text(const CallSite& site = CallSite::current());

// Closes all files, writes the screen dump, restores the terminal with the
// last screen left in place, logs the status and exits with it (0 unless
// the program has a failure of its own to report).
[[noreturn]] void program_end(int status = 0);

// A yes/no switch of the environment ("87", "CGASNOWCHK", "HERC",
// "HINCOLOR"): the entry whose name is exactly `name`, followed by "=" or a
// blank; its first value character Y, y, T, t says yes, N, n, F, f no,
// anything else (or no entry) leaves it not given.
enum class SwitchSetting { not_given, yes, no };
SwitchSetting environment_switch(std::string_view name, char** environment);

// The start-up switches as start-up read them. On this host they change
// nothing: real arithmetic is always in hardware and a terminal needs no
// snow checking.
struct StartUpSwitches {
    SwitchSetting coprocessor = SwitchSetting::not_given;      // "87"
    SwitchSetting snow_check = SwitchSetting::not_given;       // "CGASNOWCHK"
    SwitchSetting hercules = SwitchSetting::not_given;         // "HERC"
    SwitchSetting hercules_colour = SwitchSetting::not_given;  // "HINCOLOR"
};
const StartUpSwitches& start_up_switches();

}  // namespace kevorta
