// A daemon's termination requests (SIGTERM, SIGINT) told through a
// descriptor its loop waits on, with a time limit that ends it whatever it
// is doing once one has come.
#pragma once

#include "runtime/host/unique_fd.h"

namespace kevorta::host {

// From now on each SIGTERM or SIGINT makes the returned descriptor readable
// (see take_stop_signals), and the first also sets an alarm that ends the
// process `time_limit_seconds` later: a handler, not a signalfd, so the
// alarm is set even when the loop that would read a signalfd is held up.
// A process forked from this one after the call gets the default action
// back when such a signal comes. The three signals are unblocked; SIGPIPE
// is ignored (a peer gone is a failed write) and so is SIGHUP (a daemon
// has no terminal to lose). Invalid, with errno set, on a failure.
UniqueFd watch_stop_signals(unsigned time_limit_seconds);

// True when a stop signal has come since the last call; `watch` is what
// watch_stop_signals returned.
bool take_stop_signals(const UniqueFd& watch);

// A descriptor kept in reserve, to be given up for a moment when the
// process has run out of them (it names nothing); invalid on a failure.
UniqueFd reserve_descriptor();

}  // namespace kevorta::host
