// Signals while kvcommand runs: a keyboard interrupt ends the running
// program or built-in, a termination request is passed on to the running
// program, and kvcommand itself always gets to report its directory.
#pragma once

#include <signal.h>

namespace kevorta::command {

// Installs kvcommand's handlers (SIGINT, SIGQUIT, SIGTERM, SIGHUP noted,
// SIGPIPE ignored so a closed output is a failed write).
void install_signal_handlers();

// The termination signal (SIGTERM, SIGHUP) received so far, or 0.
int pending_termination_signal();

// True once after each keyboard interrupt or quit.
bool take_interrupt();

// Whether a built-in at work should stop: an interrupt came (taken), or a
// termination request is pending.
bool stop_requested();

// The signals a wait for a child has to see atomically.
sigset_t watched_signals();

}  // namespace kevorta::command
