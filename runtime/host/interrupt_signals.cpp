// Ignoring SIGINT and SIGQUIT for the length of a child's run, and ending
// that child when a signal ends the program.
#include "runtime/host/interrupt_signals.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/host/process.h"
#include "runtime/host/signal_actions.h"

namespace kevorta::host {

namespace {

// Read by a signal handler: plain words, written before the handler can
// need them.
volatile sig_atomic_t running_group = 0;
volatile sig_atomic_t running_terminal = -1;
const char* volatile running_report = nullptr;

// How long a command ended from a signal handler has to go on its own.
constexpr int signal_grace_milliseconds = 2000;

}  // namespace

InterruptSignalsIgnored::InterruptSignalsIgnored(bool interrupts, bool terminal_output) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    interrupt_saved_ =
        interrupts && change_signal_action(SIGINT, &ignore, &previous_interrupt_) == 0;
    quit_saved_ = interrupts && change_signal_action(SIGQUIT, &ignore, &previous_quit_) == 0;
    terminal_output_saved_ =
        terminal_output && change_signal_action(SIGTTOU, &ignore, &previous_terminal_output_) == 0;
}

InterruptSignalsIgnored::~InterruptSignalsIgnored() {
    // Restoring a disposition we read ourselves cannot fail.
    if (terminal_output_saved_) {
        (void)change_signal_action(SIGTTOU, &previous_terminal_output_, nullptr);
    }
    if (quit_saved_) {
        (void)change_signal_action(SIGQUIT, &previous_quit_, nullptr);
    }
    if (interrupt_saved_) {
        (void)change_signal_action(SIGINT, &previous_interrupt_, nullptr);
    }
}

void running_command_started(pid_t group, int terminal) {
    running_terminal = terminal;
    running_group = group;
}

void running_command_ended() {
    running_group = 0;
    running_terminal = -1;
}

void report_file_in_use(const char* report_path) {
    running_report = report_path;
}

void end_running_command_from_signal() {
    const int saved = errno;
    const pid_t group = running_group;
    running_group = 0;
    if (group > 0) {
        end_process_group(group, signal_grace_milliseconds);
    }
    if (running_terminal >= 0) {
        // SIGTTOU is ignored while a command runs, so this is allowed.
        take_terminal_back(running_terminal);
        running_terminal = -1;
    }
    if (const char* report = running_report; report != nullptr) {
        (void)::unlink(report);
        running_report = nullptr;
    }
    errno = saved;
}

}  // namespace kevorta::host
