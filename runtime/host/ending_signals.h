// The signals that end a program (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the
// program puts its things back, then the signal's own default action ends
// it, so whoever started it sees how it ended.
#pragma once

namespace kevorta::host {

// What the program puts back before it ends (the terminal, the screen dump,
// unfinished files): async-signal-safe calls only. It gets the signal's
// number.
using EndingCleanup = void (*)(int number);

// From now on an ending signal runs `cleanup` and then ends the program by
// its default action; a termination or hang-up first ends the running
// command's process group (see end_running_command_from_signal), which
// must not go on as an orphan and, say, move a file after the program has
// gone. A hang-up ignored from the start (nohup) stays ignored. errno is
// kept across the handler.
void end_on_ending_signals(EndingCleanup cleanup);

}  // namespace kevorta::host
