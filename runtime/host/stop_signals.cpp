// Stop signals over sigaction(2), alarm(2) and an eventfd(2) counter.
#include "runtime/host/stop_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kevorta::host {
namespace {

unsigned stop_time_limit_seconds = 0;
int stop_signal_counter = -1;
pid_t stop_signal_process = 0;
volatile sig_atomic_t stop_signal_seen = 0;

void on_stop_signal(int number) {
    // A child forked from the watching process ends as it would without us.
    if (::getpid() != stop_signal_process) {
        ::signal(number, SIG_DFL);
        ::raise(number);
        // The signal stays blocked while its own handler runs, so the raised one takes effect
        // after this return.
        return;
    }
    // The write below may change errno under the interrupted code, which could be about to test
    // it.
    const int saved_errno = errno;
    // The alarm is set for the first signal alone; setting it again would push the end back. With
    // a limit of 10, a second signal at second 8 still leaves 2 seconds.
    if (stop_signal_seen == 0) {
        stop_signal_seen = 1;
        ::alarm(stop_time_limit_seconds);
    }
    const std::uint64_t one = 1;
    (void)!::write(stop_signal_counter, &one, sizeof one);
    errno = saved_errno;
}

}  // namespace

UniqueFd watch_stop_signals(unsigned time_limit_seconds) {
    UniqueFd watch(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!watch.valid()) {
        return watch;
    }
    // Filled in before the handlers are installed, as a signal may come the moment sigaction
    // returns.
    stop_time_limit_seconds = time_limit_seconds;
    stop_signal_counter = watch.get();
    stop_signal_process = ::getpid();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::signal(SIGALRM, SIG_DFL);
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
        return UniqueFd();
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGALRM);
    if (::sigprocmask(SIG_UNBLOCK, &set, nullptr) != 0) {
        return UniqueFd();
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    return watch;
}

// A read takes the whole count and sets it back to zero, so three signals since the last call give
// a single true. At zero the non-blocking read fails at once, which gives false.
bool take_stop_signals(const UniqueFd& watch) {
    std::uint64_t told = 0;
    return ::read(watch.get(), &told, sizeof told) > 0;
}

UniqueFd reserve_descriptor() {
    return UniqueFd(::eventfd(0, EFD_CLOEXEC));
}

}  // namespace kevorta::host
