// Keyboard interrupt and quit ignored while a child runs (or a whole session
// of commands), as a shell does: the terminal sends them to the child, and
// the waiting program goes on. And what a program ended by a signal must
// still end of the command it was running.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace kevorta::host {

// SIGINT and SIGQUIT (with `interrupts`) and SIGTTOU (with
// `terminal_output`) ignored from construction to destruction, the last so
// that a terminal can be taken back from a child's process group; without a
// terminal there is nothing to take back. The previous dispositions come back
// afterwards.
class InterruptSignalsIgnored {
  public:
    explicit InterruptSignalsIgnored(bool interrupts = true, bool terminal_output = true);
    ~InterruptSignalsIgnored();
    InterruptSignalsIgnored(const InterruptSignalsIgnored&) = delete;
    InterruptSignalsIgnored& operator=(const InterruptSignalsIgnored&) = delete;

  private:
    struct sigaction previous_interrupt_ {};
    struct sigaction previous_quit_ {};
    struct sigaction previous_terminal_output_ {};
    bool interrupt_saved_ = false;
    bool quit_saved_ = false;
    bool terminal_output_saved_ = false;
};

// The command running now, for a signal handler: the process group it
// leads and the terminal handed to it (-1: none).
void running_command_started(pid_t group, int terminal);
void running_command_ended();

// The current-directory report file of the run, for a signal handler to
// remove (nullptr: none). It lives from the first command to the end of the
// run; `report_path` must stay valid until it is cleared.
void report_file_in_use(const char* report_path);

// From a handler of SIGTERM or SIGHUP: ends the running command's process
// group, takes the terminal back and removes the report file.
// Async-signal-safe.
void end_running_command_from_signal();

}  // namespace kevorta::host
