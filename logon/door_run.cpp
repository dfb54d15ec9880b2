/*
 * Starts a child in a chosen directory, waits for it and turns its end into one status number.
 * run_child and run_door share start_and_wait; for a door it also installs signal handlers, which
 * find the child through the file-wide door_process and received_signal. Those two variables and
 * the working directory belong to the whole process, so only one run may be under way at a time.
 * run_door_as_is adds the removal of the expanded text once the door is done.
 */
#include "logon/door_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "runtime/host/dos_path.h"
#include "runtime/host/environment.h"
#include "runtime/host/process.h"
#include "runtime/host/signal_actions.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::logon {

namespace {

// Shared with the signal handler, hence volatile sig_atomic_t. 0 stands for no door in the first
// and no signal in the second.
volatile sig_atomic_t door_process = 0;
volatile sig_atomic_t received_signal = 0;

void pass_on(int number) {
    received_signal = number;
    // kill with process 0 would signal our whole process group, so while no door is known the
    // signal is only recorded.
    if (door_process > 0) {
        (void)::kill(static_cast<pid_t>(door_process), number);
    }
}

constexpr int passed_signals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

int wait_status(pid_t process) {
    int status = 0;
    // A passed signal can interrupt waitpid with EINTR. The wait then goes on, so that the door's
    // own end is still collected.
    while (::waitpid(process, &status, 0) < 0) {
        if (errno != EINTR) {
            return 127;
        }
    }
    if (WIFSIGNALED(status)) {
        // A child ended by SIGTERM, which is 15, gives 143.
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

std::vector<std::string> our_environment() {
    std::vector<std::string> environment;
    for (const char* const* entry = host::process_environment(); *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    return environment;
}

// Back where the wrapper was, whatever becomes of the directory the child ran in.
class DirectoryChange {
  public:
    explicit DirectoryChange(const std::string& directory)
        : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // An empty directory means staying where we are and counts as changed. errno is saved at
        // once, before a later call can overwrite it.
        changed_ = directory.empty() || ::chdir(directory.c_str()) == 0;
        errno_value_ = changed_ ? 0 : errno;
    }
    ~DirectoryChange() {
        if (previous_.valid()) {
            (void)!::fchdir(previous_.get());
        }
    }
    DirectoryChange(const DirectoryChange&) = delete;
    DirectoryChange& operator=(const DirectoryChange&) = delete;
    bool changed() const { return changed_; }
    int errno_value() const { return errno_value_; }

  private:
    // The old place is held as a descriptor, not as a path, so the way back still works if that
    // directory is renamed meanwhile.
    host::UniqueFd previous_;
    bool changed_ = false;
    int errno_value_ = 0;
};

// ending_signal is written only when signals are passed and a start was tried. The early returns
// leave it alone, so a caller sets it to 0 beforehand.
ChildResult start_and_wait(const ChildRun& run, bool pass_signals, int& ending_signal) {
    ChildResult result;
    const DirectoryChange change(run.directory);
    if (!change.changed()) {
        result.status = 127;
        result.start_errno = change.errno_value();
        return result;
    }
    host::ChildSetup setup;
    setup.program = run.program;
    setup.arguments = run.arguments;
    setup.environment = our_environment();
    setup.input = run.input;
    // A wrapper killed outright (SIGKILL) cannot pass anything on: the
    // kernel ends the door as a hangup would, so that no door goes on in
    // a private node the next run removes.
    setup.parent_death_signal = pass_signals ? SIGHUP : 0;
    host::OutputPipe pipe;
    if (run.capture_output) {
        int errno_value = 0;
        pipe = host::make_output_pipe(errno_value);
        if (errno_value != 0) {
            result.status = 127;
            result.start_errno = errno_value;
            return result;
        }
        setup.output = pipe.write_end.get();
        setup.error_output = run.merge_error ? pipe.write_end.get() : -1;
    } else {
        setup.output = 1;
        setup.error_output = 2;
    }
    host::UniqueFd null_output;
    if (run.capture_output && !run.merge_error) {
        null_output.reset(run.error_path.empty()
                              ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                              : ::open(run.error_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                       0600));
        setup.error_output = null_output.get();
    }

    struct sigaction previous[std::size(passed_signals)]{};
    if (pass_signals) {
        // The handlers go in before the child is started: a signal arriving during the start is
        // then recorded instead of ending the wrapper with its default action.
        received_signal = 0;
        struct sigaction action {};
        action.sa_handler = pass_on;
        sigemptyset(&action.sa_mask);
        for (std::size_t index = 0; index < std::size(passed_signals); ++index) {
            (void)host::change_signal_action(passed_signals[index], &action, &previous[index]);
        }
    }
    const host::StartedChild started = host::start_child(setup);
    if (started.process < 0) {
        result.status = 127;
        result.start_errno = started.errno_value;
    } else if (run.capture_output) {
        // Our copy of the write end has to go before reading: while it is open, the read end never
        // reaches end of file, even after the child has exited.
        pipe.write_end.reset();
        if (pass_signals) {
            door_process = started.process;
        }
        result.status =
            host::wait_for_child(started.process, pipe.read_end.get(),
                                 [&](std::string_view piece) { result.output.append(piece); });
    } else {
        if (pass_signals) {
            // The process is published before received_signal is looked at. A signal before this
            // line is found by the test below, and one after it is sent on by the handler; in the
            // other order one could fall between the two.
            door_process = started.process;
            // A signal that came while the door was being started.
            if (received_signal != 0) {
                (void)::kill(started.process, received_signal);
            }
        }
        result.status = wait_status(started.process);
    }
    if (pass_signals) {
        // Cleared before the old actions return, because the child has been collected and the
        // kernel may give its number to another process.
        door_process = 0;
        for (std::size_t index = 0; index < std::size(passed_signals); ++index) {
            (void)host::change_signal_action(passed_signals[index], &previous[index], nullptr);
        }
        ending_signal = received_signal;
    }
    return result;
}

}  // namespace

ChildResult run_child(const ChildRun& run) {
    int unused = 0;
    return start_and_wait(run, false, unused);
}

ChildResult run_door(const ChildRun& run, int& ending_signal) {
    return start_and_wait(run, true, ending_signal);
}

ChildResult run_door_as_is(const std::string& door, const std::string& node_directory,
                           const std::string& template_path, int& ending_signal) {
    const ChildResult result =
        run_door({door, {door, template_path}, node_directory, 0, false, true, ""}, ending_signal);
    if (const auto final_text = host::find_entry_ignoring_case(node_directory, "FINAL.TXT")) {
        const std::string path = node_directory + "/" + *final_text;
        // lstat looks at the entry itself, so a link named FINAL.TXT is left in place. The removal
        // does not depend on the door's status.
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            (void)::unlink(path.c_str());
        }
    }
    return result;
}

}  // namespace kevorta::logon
