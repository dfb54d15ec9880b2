// Starting a child program and waiting for it, with its output read while it
// runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/host/unique_fd.h"

namespace kevorta::host {

// What a child is started with. Only its standard input, output and error
// are passed on; every other descriptor of ours stays behind.
struct ChildSetup {
    std::string program;                   // host path, not searched on PATH
    std::vector<std::string> arguments;    // argv, argument 0 included
    std::vector<std::string> environment;  // NAME=value entries, in order
    int input = -1;                        // becomes descriptor 0
    int output = -1;                       // becomes descriptor 1
    int error_output = -1;                 // becomes descriptor 2
    bool own_process_group = false;        // leads a process group of its own
    int parent_death_signal = 0;           // sent to the child when we end (0: none)
    // Where it starts (a relative program is found from there); empty: ours.
    std::string directory;
    // Page tables of its own until it runs the program (as fork makes them),
    // not a share of ours: the peak memory the system gives for it (wait4)
    // then counts none of the files we have mapped, only the private pages
    // of ours it copied. A program that cannot be started then ends with
    // status 127 instead of giving its errno.
    bool own_memory = false;
};

struct StartedChild {
    pid_t process = -1;   // set when the child started
    int errno_value = 0;  // why it could not start otherwise
};

// Starts the child with every signal at its default disposition and none
// blocked, whatever this process has set up for itself: dispositions are
// changed through change_signal_action (signal_actions.h) so that only those
// need putting back. A program that cannot be started (missing, not
// executable, ...) gives its execve errno, and no child is left behind.
StartedChild start_child(const ChildSetup& setup);

// A pipe for a child's output: the read end stays with us, the write end is
// handed to the child and then closed here. Both are close-on-exec.
struct OutputPipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
// errno in `errno_value` when the pipe cannot be made.
OutputPipe make_output_pipe(int& errno_value);

// Waits for `process` to end while reading `output` (the read end of its
// output pipe, or -1) and handing each piece to `show`. The wait ends with
// the process itself, not with the end of its output: a program it left
// running may keep the pipe open. What is already readable when the process
// has ended is still shown. Returns the child's exit status, or 128 + the
// signal's number when a signal ended it.
int wait_for_child(pid_t process, int output, const std::function<void(std::string_view)>& show);

// The same, bounded: a child still running at `deadline` has its process
// group (it must lead one) asked to end, and after `grace` killed; then
// `timed_out` is set and the status is the one it ended with.
int wait_for_child_until(pid_t process, int output,
                         const std::function<void(std::string_view)>& show,
                         std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds grace, bool& timed_out);

// The same, with the write end of the output pipe still ours: it stays open
// while a process descriptor tells of the child's end, so that the end of
// the output at the child's exit is no wake-up of its own (what the child
// wrote is read all the same); without one it is closed at once, and the
// end of the output is seen as before. It is closed when this returns.
int wait_for_child_until(pid_t process, int output, UniqueFd& our_write_end,
                         const std::function<void(std::string_view)>& show,
                         std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds grace, bool& timed_out);

// Ends the process group `group` leads: SIGTERM (and SIGCONT, so a stopped
// one sees it), then SIGKILL once `grace` has passed without the leader
// ending. Reaps the leader. Async-signal-safe.
void end_process_group(pid_t group, int grace_milliseconds);

// Job control on a terminal: whether this process's group has `terminal` in
// the foreground; handing it to `group` (which is continued, in case it was
// stopped reading the terminal before it had it); taking it back (SIGTTOU
// must be ignored meanwhile, see InterruptSignalsIgnored).
bool in_terminal_foreground(int terminal);
void hand_terminal_to(int terminal, pid_t group);
void take_terminal_back(int terminal);

// A descriptor that names `process` (pidfd_open(2)) and becomes readable
// when it ends, or -1 with errno set (ENOSYS on a kernel without one).
int open_process_descriptor(pid_t process);

// This process, its parent, and the leader of its session (what keys a
// load when no node says which one it belongs to).
pid_t this_process();
pid_t parent_process();
pid_t session_leader();

// When the process started, in clock ticks since boot (with its id it names
// the process uniquely); nothing when it has gone.
std::optional<unsigned long long> process_start_time(pid_t process);

}  // namespace kevorta::host
