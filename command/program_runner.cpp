// The child is started by the host's spawner (only descriptors 0 to 2 passed
// on, signals at their defaults); the wait here is one no signal can slip
// past.
#include "command/program_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "command/shell_environment.h"
#include "command/signals.h"
#include "runtime/host/process.h"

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
    host::ChildSetup setup;
    setup.program = program;
    setup.arguments = arguments;
    const std::string hidden = std::string(directory_report_variable) + "=";
    for (const std::string& entry : environment) {
        if (entry.rfind(hidden, 0) != 0) {
            setup.environment.push_back(entry);
        }
    }
    // A stream already in its place is passed on as it is.
    const auto moved = [](int source, int target) { return source == target ? -1 : source; };
    setup.input = moved(streams.input, 0);
    setup.output = moved(streams.output, 1);
    setup.error_output = moved(streams.error, 2);

    const BlockedSignals blocked;
    const host::StartedChild started = host::start_child(setup);
    if (started.process < 0) {
        outcome.errno_value = started.errno_value;
        return outcome;
    }
    const pid_t child = started.process;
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
