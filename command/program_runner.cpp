// posix_spawn with only descriptors 0 to 2 passed on, and a wait that no
// signal can slip past.
#include "command/program_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "command/shell_environment.h"
#include "command/signals.h"

namespace kevorta::command {

namespace {

// Holds the watched signals blocked while it lives, so that one arriving
// between a look at the child and going to sleep is not lost.
class BlockedSignals {
  public:
    BlockedSignals() {
        const sigset_t watched = watched_signals();
        blocked_ = ::sigprocmask(SIG_BLOCK, &watched, &previous_) == 0;
        if (!blocked_) {
            std::perror("kvcommand: sigprocmask");
            sigemptyset(&previous_);
        }
    }
    ~BlockedSignals() {
        if (blocked_) {
            (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

    // The mask to sleep with: the previous one, the watched signals let in.
    sigset_t sleeping_mask() const {
        sigset_t mask = previous_;
        for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
            sigdelset(&mask, signal_number);
        }
        return mask;
    }
    bool blocked() const { return blocked_; }

  private:
    sigset_t previous_{};
    bool blocked_ = false;
};

class SpawnSettings {
  public:
    SpawnSettings() {
        actions_ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attributes_ready_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSettings() {
        if (actions_ready_) {
            (void)::posix_spawn_file_actions_destroy(&actions_);
        }
        if (attributes_ready_) {
            (void)::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // 0 or the error number of the first call that failed.
    int prepare(const Streams& streams) {
        if (!actions_ready_ || !attributes_ready_) {
            return ENOMEM;
        }
        const int sources[3] = {streams.input, streams.output, streams.error};
        for (int target = 0; target < 3; ++target) {
            if (sources[target] != target) {
                if (const int failed =
                        ::posix_spawn_file_actions_adddup2(&actions_, sources[target], target)) {
                    return failed;
                }
            }
        }
        // A resident program must not keep our caller's pipes open.
        if (const int failed = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) {
            return failed;
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
            sigaddset(&defaults, signal_number);
        }
        if (const int failed = ::posix_spawnattr_setsigmask(&attributes_, &none)) {
            return failed;
        }
        if (const int failed = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) {
            return failed;
        }
        return ::posix_spawnattr_setflags(&attributes_,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return 1;
}

}  // namespace

ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const Streams& streams) {
    ProgramOutcome outcome;
    std::vector<std::string> argument_copy = arguments;
    std::vector<std::string> environment_copy;
    const std::string hidden = std::string(directory_report_variable) + "=";
    for (const std::string& entry : environment) {
        if (entry.rfind(hidden, 0) != 0) {
            environment_copy.push_back(entry);
        }
    }
    std::vector<char*> argv = pointers_to(argument_copy);
    std::vector<char*> envp = pointers_to(environment_copy);

    SpawnSettings settings;
    if (const int failed = settings.prepare(streams)) {
        outcome.errno_value = failed;
        return outcome;
    }
    const BlockedSignals blocked;
    pid_t child = -1;
    if (const int failed = ::posix_spawn(&child, program.c_str(), settings.actions(),
                                         settings.attributes(), argv.data(), envp.data())) {
        outcome.errno_value = failed;
        return outcome;
    }
    outcome.started = true;
    const sigset_t sleeping = blocked.sleeping_mask();
    bool passed_on = false;
    for (;;) {
        int wait_status = 0;
        const pid_t ended = ::waitpid(child, &wait_status, WNOHANG);
        if (ended == child) {
            outcome.status = status_of(wait_status);
            break;
        }
        if (ended < 0 && errno != EINTR) {
            std::perror("kvcommand: waitpid");
            outcome.status = 1;
            break;
        }
        if (const int signal_number = pending_termination_signal(); signal_number && !passed_on) {
            if (::kill(child, signal_number) != 0) {
                std::perror("kvcommand: kill");
            }
            passed_on = true;
        }
        if (blocked.blocked()) {
            (void)::sigsuspend(&sleeping);  // always -1 with EINTR: a signal came
        } else {
            // Without the mask a blocking wait is the best left to us.
            if (::waitpid(child, &wait_status, 0) == child) {
                outcome.status = status_of(wait_status);
                break;
            }
        }
    }
    (void)take_interrupt();  // the interrupt was the program's, not ours
    return outcome;
}

}  // namespace kevorta::command
