#include "runtime/host/signal_actions.h"

#include <atomic>

namespace kevorta::host {
namespace {

constexpr int highest_signal = 64;

std::atomic<std::uint64_t> changed{0};

std::uint64_t bit_of(int number) {
    return number >= 1 && number <= highest_signal ? std::uint64_t{1} << (number - 1) : 0;
}

// What the program was started with (a BBS or nohup may leave signals
// ignored): looked at once, the first time a child is started, instead of
// at every start.
std::uint64_t inherited_signals() {
    std::uint64_t found = 0;
    for (int number = 1; number <= highest_signal && number < NSIG; ++number) {
        struct sigaction current {};
        if (number == SIGKILL || number == SIGSTOP || ::sigaction(number, nullptr, &current) != 0) {
            continue;
        }
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
            found |= bit_of(number);
        }
    }
    return found;
}

}  // namespace

int change_signal_action(int number, const struct sigaction* action, struct sigaction* previous) {
    if (action != nullptr) {
        changed.fetch_or(bit_of(number), std::memory_order_relaxed);
    }
    return ::sigaction(number, action, previous);
}

std::uint64_t changed_signals() {
    static const std::uint64_t at_first_start = inherited_signals();
    return at_first_start | changed.load(std::memory_order_relaxed);
}

}  // namespace kevorta::host
