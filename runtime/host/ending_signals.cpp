// The ending signals' handler over sigaction(2) (SA_RESETHAND) and raise(3).
#include "runtime/host/ending_signals.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>

#include "runtime/host/interrupt_signals.h"
#include "runtime/host/signal_actions.h"

namespace kevorta::host {
namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

EndingCleanup ending_cleanup = nullptr;

void on_ending_signal(int number) {
    // Only async-signal-safe calls from here, then the signal's own default
    // action (SA_RESETHAND).
    const int saved = errno;
    if (number == SIGTERM || number == SIGHUP) {
        end_running_command_from_signal();
    }
    if (ending_cleanup != nullptr) {
        ending_cleanup(number);
    }
    errno = saved;
    ::raise(number);
}

}  // namespace

void end_on_ending_signals(EndingCleanup cleanup) {
    ending_cleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (const int number : ending_signals) {
        sigaddset(&action.sa_mask, number);
    }
    action.sa_flags = SA_RESETHAND;
    for (const int number : ending_signals) {
        struct sigaction previous {};
        if (number == SIGHUP && ::sigaction(number, nullptr, &previous) == 0 &&
            previous.sa_handler == SIG_IGN) {
            continue;  // started under nohup: keep ignoring hang-ups
        }
        if (change_signal_action(number, &action, nullptr) != 0) {
            std::perror("sigaction");
        }
    }
}

}  // namespace kevorta::host
