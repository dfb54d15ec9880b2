// Daemonising over fork(2) and setsid(2).
#include "runtime/host/daemonize.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "runtime/host/descriptor_io.h"

namespace kevorta::host {

// Both child processes leave through _exit on a failure, so that exit handlers and buffered output
// copied from the original do not run or appear twice.
ForkSide detach(const std::vector<int>& keep, std::string_view what) {
    const pid_t middle = ::fork();
    if (middle < 0) {
        throw std::runtime_error("cannot start " + std::string(what) + ": " + std::strerror(errno));
    }
    if (middle > 0) {
        int status = 0;
        // The middle process ends soon after its own fork, so this wait is short, and it leaves no
        // zombie behind.
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("cannot start " + std::string(what));
        }
        return ForkSide::original;
    }

    // The middle process: a session of its own, then the daemon as its child.
    if (::setsid() < 0) {
        ::_exit(1);
    }
    const pid_t daemon = ::fork();
    if (daemon < 0) {
        ::_exit(1);
    }
    if (daemon > 0) {
        ::_exit(0);
    }

    // From here on a failure ends only the daemon: the original learns the middle process's exit
    // status, not this one's.
    if (::chdir("/") != 0) {
        ::_exit(1);
    }
    ::umask(077);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        ::_exit(1);
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (null != fd && ::dup2(null, fd) < 0) {
            ::_exit(1);
        }
    }
    // open takes the lowest free number, so with handle 0 closed `null` is 0 and is itself a
    // standard handle that must stay.
    if (null > 2 && std::find(keep.begin(), keep.end(), null) == keep.end()) {
        ::close(null);
    }
    close_descriptors_except(keep);
    // The signal mask and ignored signals pass through fork; without a reset, a SIGTERM blocked in
    // the original would stay blocked in the daemon.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) {
        ::signal(signal_number, SIG_DFL);
    }
    return ForkSide::daemon;
}

}  // namespace kevorta::host
