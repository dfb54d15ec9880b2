// Signal handlers that only note what arrived.
#include "command/signals.h"

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "runtime/host/signal_actions.h"

namespace kevorta::command {

namespace {

// Written by the handler, hence volatile sig_atomic_t. This one is never cleared, so a termination
// request stays pending, while interrupted is reset when taken.
volatile sig_atomic_t termination_signal = 0;
volatile sig_atomic_t interrupted = 0;

// SIGCHLD is installed with this handler but sets nothing: its arrival alone breaks off a blocking
// call. Of SIGTERM and SIGHUP, the latest is kept.
extern "C" void note_signal(int signal_number) {
    if (signal_number == SIGINT || signal_number == SIGQUIT) {
        interrupted = 1;
    } else if (signal_number == SIGTERM || signal_number == SIGHUP) {
        termination_signal = signal_number;
    }
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read or wait must see it
    if (host::change_signal_action(signal_number, &action, nullptr) != 0) {
        std::perror("kvcommand: sigaction");
    }
}

}  // namespace

void install_signal_handlers() {
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
        install(signal_number, note_signal);
    }
    install(SIGPIPE, SIG_IGN);
}

int pending_termination_signal() {
    return termination_signal;
}

bool take_interrupt() {
    if (interrupted == 0) {
        return false;
    }
    // Interrupts that arrived before this point count as one.
    interrupted = 0;
    return true;
}

bool stop_requested() {
    // The interrupt is taken first, so it is used up even when a termination is pending too.
    return take_interrupt() || termination_signal != 0;
}

// Holds the same five signals that install_signal_handlers gives to note_signal; keep the two
// lists in step.
sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&set, signal_number);
    }
    return set;
}

}  // namespace kevorta::command
