// Children that run code of this program rather than another program: the
// speech engine, loaded once by the driver, speaks in them as it is.
#pragma once

#include <sys/types.h>

namespace kevorta::host {

// Forks. In the child (0 returned), before anything else: `death_signal`
// comes when the parent ends (`on_parent_death` handling it, when given,
// installed first), and comes at once when the parent has already gone. In
// the parent: the child's id, or -1 with errno set.
pid_t fork_worker(int death_signal, void (*on_parent_death)(int) = nullptr);

// In a worker that serves alone: no signal blocked, SIGTERM at its default
// action, SIGPIPE ignored (a reader gone is a failed write, not its end).
void use_worker_signals();

// Ends `process` at once (SIGKILL); reap it afterwards.
void kill_worker(pid_t process);

// How a worker ended.
struct WorkerEnd {
    bool reaped = false;  // false: not waited for (still running, or not ours)
    bool exited = false;  // it called exit; `exit_code` holds its status
    int exit_code = 0;
    int signal = 0;  // the signal that ended it, or 0
};

// Waits for `process` to end (with `block` false, only takes an end that
// has already come).
WorkerEnd reap_worker(pid_t process, bool block = true);

}  // namespace kevorta::host
