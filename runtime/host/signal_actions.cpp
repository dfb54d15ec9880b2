#include "runtime/host/signal_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kevorta::host {
namespace {

constexpr int highest_signal = 64;

std::atomic<std::uint64_t> changed{0};

std::uint64_t bit_of(int number) {
    return number >= 1 && number <= highest_signal ? std::uint64_t{1} << (number - 1) : 0;
}

// The kernel's own account: the SigIgn and SigCgt masks of /proc/self/status
// (bit n - 1 for signal n), in one read instead of a call per signal.
bool status_masks(std::uint64_t& found) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    std::size_t size = 0;
    for (ssize_t got; size < sizeof buffer - 1 &&
                      (got = ::read(fd, buffer + size, sizeof buffer - 1 - size)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    buffer[size] = '\0';
    int masks = 0;
    found = 0;
    for (const char* name : {"\nSigIgn:", "\nSigCgt:"}) {
        const char* at = std::strstr(buffer, name);
        if (at == nullptr) {
            return false;
        }
        char* end = nullptr;
        found |= std::strtoull(at + std::strlen(name), &end, 16);
        masks += end != at + std::strlen(name);
    }
    return masks == 2;
}

// What the program was started with (a BBS or nohup may leave signals
// ignored): looked at once, the first time a child is started, instead of
// at every start.
std::uint64_t inherited_signals() {
    std::uint64_t found = 0;
    if (status_masks(found)) {
        return found & ~(bit_of(SIGKILL) | bit_of(SIGSTOP));
    }
    // No /proc: ask for each signal.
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
