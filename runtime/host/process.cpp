// Starting a child with clone (CLONE_VM | CLONE_VFORK) and execve, and waiting
// for it through a process descriptor, so that its output can be shown while
// it runs. Our own start instead of posix_spawn: that one visits all 64
// signal dispositions in every child, where only those we changed matter.
#include "runtime/host/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/host/signal_actions.h"

namespace kevorta::host {

namespace {

std::vector<char*> pointer_list(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& entry : strings) {
        pointers.push_back(const_cast<char*>(entry.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs, made ready before it exists: between clone and
// execve it shares our memory and may not allocate.
struct ChildPlan {
    const char* program = nullptr;
    char* const* arguments = nullptr;
    char* const* environment = nullptr;
    int sources[3] = {-1, -1, -1};
    std::uint64_t reset_signals = 0;
    bool own_process_group = false;
    int parent_death_signal = 0;
    pid_t parent = 0;
    const char* directory = nullptr;  // nullptr: ours
    int failure = 0;                  // written by the child when it cannot exec
};

void close_from_three() {
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
        return;
    }
    // A kernel without close_range: every descriptor the limit allows.
    rlimit limit{};
    const long highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? static_cast<long>(limit.rlim_cur)
                             : 65536;
    for (long fd = 3; fd < highest; ++fd) {
        (void)::syscall(SYS_close, fd);
    }
}

// Runs in the child, on its own stack, while we wait for it to exec. Only
// system calls here: it shares our memory (and errno) until execve.
int child_main(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    // Every signal is still blocked (the parent saw to it), so no handler of
    // ours can run here before its disposition is back to the default.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int number = 1; number <= 64; ++number) {
        if ((plan.reset_signals & (std::uint64_t{1} << (number - 1))) != 0) {
            (void)::sigaction(number, &default_action, nullptr);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (plan.sources[target] >= 0 && ::dup2(plan.sources[target], target) < 0) {
            plan.failure = errno;
            ::_exit(127);
        }
    }
    close_from_three();
    // A parent that was killed before this took hold has already gone.
    if (plan.parent_death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, plan.parent_death_signal) != 0) {
            plan.failure = errno;
            ::_exit(127);
        }
        if (::getppid() != plan.parent) {
            plan.failure = ESRCH;
            ::_exit(127);
        }
    }
    if (plan.own_process_group && ::setpgid(0, 0) != 0) {
        plan.failure = errno;
        ::_exit(127);
    }
    if (plan.directory != nullptr && ::chdir(plan.directory) != 0) {
        plan.failure = errno;
        ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.arguments, plan.environment);
    plan.failure = errno != 0 ? errno : ENOEXEC;
    ::_exit(127);
}

}  // namespace

int open_process_descriptor(pid_t process) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
#else
    (void)process;
    errno = ENOSYS;
    return -1;
#endif
}

namespace {

// Reaps the child; a child that someone else reaped (SIGCHLD ignored) has
// ended all the same (its status is lost: 0).
int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return 0;
}

int reap(pid_t process, bool block) {
    for (;;) {
        int status = 0;
        const pid_t result = ::waitpid(process, &status, block ? 0 : WNOHANG);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        return result == process ? exit_status_of(status) : 0;
    }
}

bool has_ended(pid_t process, int& exit_status) {
    for (;;) {
        int status = 0;
        const pid_t result = ::waitpid(process, &status, WNOHANG);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        exit_status = result == process ? exit_status_of(status) : 0;
        return result != 0;  // reaped now, or no such child any more
    }
}

// One read of the output; false at its end or on a failure.
bool show_some(int output, const std::function<void(std::string_view)>& show) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(output, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        show(std::string_view(buffer, static_cast<std::size_t>(count)));
        return true;
    }
}

// After the child has ended: what the pipe already holds, without waiting for
// more. The bound keeps a program left running that writes without end from
// holding us here.
void drain(int output, const std::function<void(std::string_view)>& show) {
    constexpr int most_reads = 64;
    // Asked first, so that nothing here waits for more.
    int waiting = 0;
    if (::ioctl(output, FIONREAD, &waiting) == 0) {
        for (int reads = 0; reads < most_reads && waiting > 0; ++reads) {
            if (!show_some(output, show) || ::ioctl(output, FIONREAD, &waiting) != 0) {
                return;
            }
        }
        return;
    }
    // Not a pipe, socket or terminal: read without blocking instead.
    const int flags = ::fcntl(output, F_GETFL);
    if (flags < 0 || ::fcntl(output, F_SETFL, flags | O_NONBLOCK) < 0) {
        return;
    }
    for (int reads = 0; reads < most_reads; ++reads) {
        if (!show_some(output, show)) {
            return;
        }
    }
}

}  // namespace

StartedChild start_child(const ChildSetup& setup) {
    // A source among 0 to 2 could be overwritten by an earlier dup2 in the
    // child (when this process was started with some of them closed): lift
    // every source above them first.
    UniqueFd lifted[3];
    int sources[3] = {setup.input, setup.output, setup.error_output};
    for (int index = 0; index < 3; ++index) {
        if (sources[index] >= 0 && sources[index] < 3) {
            lifted[index] = UniqueFd(::fcntl(sources[index], F_DUPFD_CLOEXEC, 3));
            if (!lifted[index].valid()) {
                return {-1, errno};
            }
            sources[index] = lifted[index].get();
        }
    }
    const std::vector<char*> arguments = pointer_list(setup.arguments);
    const std::vector<char*> environment = pointer_list(setup.environment);
    ChildPlan plan;
    plan.program = setup.program.c_str();
    plan.arguments = arguments.data();
    plan.environment = environment.data();
    for (int index = 0; index < 3; ++index) {
        plan.sources[index] = sources[index];
    }
    plan.reset_signals = changed_signals();
    plan.own_process_group = setup.own_process_group;
    plan.parent_death_signal = setup.parent_death_signal;
    plan.parent = ::getpid();
    plan.directory = setup.directory.empty() ? nullptr : setup.directory.c_str();

    // The child borrows this stack space: we are suspended until it has
    // exec'd or ended (CLONE_VFORK), so nothing else uses it meanwhile.
    alignas(64) static thread_local char child_stack[32 * 1024];
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    if (const int failure = ::pthread_sigmask(SIG_SETMASK, &all, &previous); failure != 0) {
        return {-1, failure};
    }
    const int shared = setup.own_memory ? 0 : CLONE_VM;
    const pid_t process = ::clone(child_main, child_stack + sizeof child_stack,
                                  shared | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_errno = errno;
    (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (process < 0) {
        return {-1, clone_errno};
    }
    if (plan.failure != 0) {
        // It never ran the program: reap it here, its status means nothing.
        int status = 0;
        while (::waitpid(process, &status, 0) < 0 && errno == EINTR) {
        }
        return {-1, plan.failure};
    }
    return {process, 0};
}

OutputPipe make_output_pipe(int& errno_value) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        errno_value = errno;
        return {};
    }
    errno_value = 0;
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

int wait_for_child(pid_t process, int output, const std::function<void(std::string_view)>& show) {
    bool timed_out = false;
    return wait_for_child_until(process, output, show, std::chrono::steady_clock::time_point::max(),
                                std::chrono::milliseconds(0), timed_out);
}

void end_process_group(pid_t group, int grace_milliseconds) {
    if (group <= 0) {
        return;
    }
    (void)::kill(-group, SIGTERM);
    (void)::kill(-group, SIGCONT);
    constexpr int step_milliseconds = 10;
    for (int waited = 0; waited < grace_milliseconds; waited += step_milliseconds) {
        int status = 0;
        const pid_t result = ::waitpid(group, &status, WNOHANG);
        if (result == group || (result < 0 && errno == ECHILD)) {
            // The leader has gone; what it left in the group goes with it.
            (void)::kill(-group, SIGKILL);
            return;
        }
        const struct timespec step = {0, step_milliseconds * 1000000L};
        (void)::nanosleep(&step, nullptr);
    }
    (void)::kill(-group, SIGKILL);
    int status = 0;
    while (::waitpid(group, &status, 0) < 0 && errno == EINTR) {
    }
}

bool in_terminal_foreground(int terminal) {
    return terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp();
}

void hand_terminal_to(int terminal, pid_t group) {
    if (::tcsetpgrp(terminal, group) == 0) {
        (void)::kill(-group, SIGCONT);
    }
}

void take_terminal_back(int terminal) {
    // A terminal that went away meanwhile has nobody to give back to.
    (void)::tcsetpgrp(terminal, ::getpgrp());
}

std::optional<unsigned long long> process_start_time(pid_t process) {
    const std::string name = "/proc/" + std::to_string(process) + "/stat";
    UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    char buffer[1024];
    ssize_t count = 0;
    do {
        count = ::read(file.get(), buffer, sizeof buffer - 1);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        return std::nullopt;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(count));
    // The name in parentheses may hold blanks and parentheses itself.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(name_end + 1);
    // Field 3 (the state) comes first after the name; the start time is field 22.
    for (int field = 3; field <= 22; ++field) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view value = rest.substr(0, end);
        if (field == 3 && value == "Z") {
            return std::nullopt;  // ended, not yet reaped
        }
        if (field == 22) {
            unsigned long long start = 0;
            for (const char digit : value) {
                if (digit < '0' || digit > '9') {
                    return std::nullopt;
                }
                start = start * 10 + static_cast<unsigned>(digit - '0');
            }
            return start;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

int wait_for_child_until(pid_t process, int output,
                         const std::function<void(std::string_view)>& show,
                         std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds grace, bool& timed_out) {
    UniqueFd none;
    return wait_for_child_until(process, output, none, show, deadline, grace, timed_out);
}

int wait_for_child_until(pid_t process, int output, UniqueFd& our_write_end,
                         const std::function<void(std::string_view)>& show,
                         std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds grace, bool& timed_out) {
    timed_out = false;
    UniqueFd process_descriptor(open_process_descriptor(process));
    if (!process_descriptor.valid()) {
        our_write_end.reset();
    }
    // Whatever way this ends, the write end goes with it.
    struct WriteEndClosing {
        UniqueFd& end;
        ~WriteEndClosing() { end.reset(); }
    } closing{our_write_end};
    bool output_open = output >= 0;
    int exit_status = 0;
    for (;;) {
        pollfd watched[2] = {};
        nfds_t count = 0;
        if (process_descriptor.valid()) {
            watched[count++] = {process_descriptor.get(), POLLIN, 0};
        }
        if (output_open) {
            watched[count++] = {output, POLLIN, 0};
        }
        if (count == 0) {
            // No process descriptor and the output has ended: a plain wait.
            return reap(process, true);
        }
        // Without a process descriptor (an old kernel) the end of the child
        // is noticed by looking now and then.
        int timeout = process_descriptor.valid() ? -1 : 50;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                timed_out = true;
                end_process_group(process, static_cast<int>(grace.count()));
                exit_status = 0;
                output_open = false;
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            const int bounded = static_cast<int>(std::min<long long>(left, 60000));
            timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
        }
        const int ready = ::poll(watched, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            exit_status = reap(process, true);
            break;
        }
        bool ended = false;
        bool output_ready = false;
        for (nfds_t index = 0; index < count; ++index) {
            if (watched[index].revents == 0) {
                continue;
            }
            if (watched[index].fd == output) {
                output_ready = true;
                output_open = show_some(output, show);
            } else {
                ended = true;
            }
        }
        if (ended) {
            exit_status = reap(process, false);
            // poll looks at the pipe after the process descriptor, so after
            // the child had ended: not ready then, it holds nothing the
            // child wrote.
            if (!output_ready) {
                return exit_status;
            }
            break;
        }
        if (!process_descriptor.valid() && has_ended(process, exit_status)) {
            break;
        }
    }
    if (output_open) {
        drain(output, show);
    }
    return exit_status;
}

pid_t this_process() {
    return ::getpid();
}

pid_t parent_process() {
    return ::getppid();
}

pid_t session_leader() {
    return ::getsid(0);
}

}  // namespace kevorta::host
