// Worker processes over fork(2), prctl(2) and waitpid(2).
#include "runtime/host/worker_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kevorta::host {

// Forks children that run on in this program's code and end with their parent, then kills them and
// collects how they ended. The parent's id is read before the fork, so a different getppid in the
// child shows that the parent went before prctl took effect. A child ended with kill_worker stays
// a zombie until reap_worker takes its status.
pid_t fork_worker(int death_signal, void (*on_parent_death)(int)) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    if (on_parent_death != nullptr) {
        ::signal(death_signal, on_parent_death);
    }
    ::prctl(PR_SET_PDEATHSIG, death_signal, 0, 0, 0);
    // A parent gone before the request was made is never signalled.
    if (::getppid() != parent) {
        ::raise(death_signal);
    }
    return 0;
}

void use_worker_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_IGN);
}

void kill_worker(pid_t process) {
    ::kill(process, SIGKILL);
}

WorkerEnd reap_worker(pid_t process, bool block) {
    WorkerEnd end;
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(process, &status, block ? 0 : WNOHANG);
    } while (waited < 0 && errno == EINTR);
    // WNOHANG gives 0 while the child still runs, and a failed wait gives -1; both leave `reaped`
    // false.
    if (waited != process) {
        return end;
    }
    end.reaped = true;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

}  // namespace kevorta::host
