// Ignoring SIGINT and SIGQUIT for the length of a child's run.
#include "runtime/host/interrupt_signals.h"

#include "runtime/host/signal_actions.h"

namespace kevorta::host {

InterruptSignalsIgnored::InterruptSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    interrupt_saved_ = change_signal_action(SIGINT, &ignore, &previous_interrupt_) == 0;
    quit_saved_ = change_signal_action(SIGQUIT, &ignore, &previous_quit_) == 0;
}

InterruptSignalsIgnored::~InterruptSignalsIgnored() {
    // Restoring a disposition we read ourselves cannot fail.
    if (quit_saved_) {
        (void)change_signal_action(SIGQUIT, &previous_quit_, nullptr);
    }
    if (interrupt_saved_) {
        (void)change_signal_action(SIGINT, &previous_interrupt_, nullptr);
    }
}

}  // namespace kevorta::host
