/*
 * Starts a child with fork and execve, connects its standard descriptors to pipes or files, and
 * turns its end into one status number. The constructor prepares everything in the parent and
 * keeps its own pipe ends; finish() then moves input and output in a single poll loop until both
 * outputs close or the deadline passes, and reaps the child. pid_ and ended_status_ carry the
 * state between calls: a set ended_status_ means the child is reaped, and finish() and stop() put
 * pid_ back to -1. Either of these two is final, and calling one after the other throws.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace kevorta::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Resets the caller's variable to -1, so closing twice does nothing and cannot hit a number that
// has been reused since.
void close_descriptor(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    descriptor = -1;
}

// Both ends of a pipe, closed when they go unless taken.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        // Close-on-exec keeps these ends out of programs started later. A write end inherited by
        // another program would hold back end-of-file from the reader.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            fail("pipe2");
        }
        read = above_standard(ends[0]);
        write = above_standard(ends[1]);
    }
    // A test run with a standard descriptor closed gets that number for a
    // pipe end; moved up, no end is overwritten when the child sets up 0-2.
    static int above_standard(int descriptor) {
        if (descriptor > 2) {
            return descriptor;
        }
        // Gives the lowest free number from 3 up. If descriptor 0 was closed and the pipe got it,
        // the end moves to 3 or above and 0 is free again.
        const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        // close may change errno, and fail() must report the error from fcntl.
        const int saved = errno;
        ::close(descriptor);
        if (moved < 0) {
            errno = saved;
            fail("fcntl");
        }
        return moved;
    }
    ~Pipe() {
        close_descriptor(read);
        close_descriptor(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Ownership passes to the caller: the member becomes -1, so the destructor leaves the
    // descriptor open.
    int take_read() { return std::exchange(read, -1); }
    int take_write() { return std::exchange(write, -1); }
};

std::vector<std::string> child_environment(const ProgramOptions& options) {
    std::vector<std::string> result;
    // True for inherited entries that must not be copied. With A=old inherited and {A, new} in
    // `environment`, A=old is dropped here and A=new is appended below, so A appears once. A name
    // that is both unset and given in `environment` ends up set.
    auto replaced = [&](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& unset : options.unset_environment) {
            if (name == unset) {
                return true;
            }
        }
        for (const auto& [key, value] : options.environment) {
            if (name == key) {
                return true;
            }
        }
        return false;
    };
    if (!options.clear_environment) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!replaced(*entry)) {
                result.emplace_back(*entry);
            }
        }
    }
    for (const auto& [key, value] : options.environment) {
        result.push_back(key + "=" + value);
    }
    return result;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve has used
// them. The closing null marks the end of the array for execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// A program that closes its input early must not kill the test with
// SIGPIPE; the program itself gets the default back before exec.
void ignore_broken_pipes() {
    // The setting holds for the whole test process. Afterwards a write to a closed pipe fails with
    // EPIPE, which finish() takes as the end of the input.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void set_non_blocking(int descriptor) {
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and kept.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        fail("fcntl");
    }
}

}  // namespace

fs::path built_program(const std::string& name) {
    return fs::path(KEVORTA_BINARY_DIR) / "bin" / name;
}

fs::path built_test_program(const std::string& name) {
    return fs::path(KEVORTA_BINARY_DIR) / "tests" / name;
}

RunningProgram::RunningProgram(const ProgramOptions& options) {
    if (options.arguments.empty()) {
        throw std::invalid_argument("RunningProgram needs a program");
    }
    ignore_broken_pipes();
    std::optional<Pipe> input;
    // An input file wins over standard_input, which holds an empty string by default. With
    // neither, child_input stays -1 and the child opens /dev/null.
    if (options.standard_input && !options.input_file) {
        input.emplace();
    }
    // Files are opened here, so that a missing one fails the test at once.
    int input_file = -1;
    if (options.input_file) {
        input_file = ::open(options.input_file->c_str(), O_RDONLY | O_CLOEXEC);
        if (input_file < 0) {
            fail("open " + options.input_file->string());
        }
        input_file = Pipe::above_standard(input_file);
    }
    int output_file = -1;
    if (options.output_file) {
        output_file =
            ::open(options.output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output_file < 0) {
            close_descriptor(input_file);
            fail("open " + options.output_file->string());
        }
        output_file = Pipe::above_standard(output_file);
    }
    std::optional<Pipe> output;
    std::optional<Pipe> error;
    if (!options.output_file) {
        output.emplace();
        error.emplace();
    }
    const int child_input = input ? input->read : input_file;
    const int child_output = output ? output->write : output_file;
    // With an output file, output and error are copies of one descriptor and share its file
    // position, so neither overwrites what the other wrote.
    const int child_error = error ? error->write : output_file;
    const std::vector<int> inherited = options.inherited_descriptors;

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = child_environment(options);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const std::string directory = options.working_directory.string();

    const pid_t pid = ::fork();
    if (pid < 0) {
        close_descriptor(input_file);
        close_descriptor(output_file);
        fail("fork");
    }
    if (pid == 0) {
        const int null_input = child_input >= 0 ? -1 : ::open("/dev/null", O_RDONLY);
        // A dup2 copy does not inherit close-on-exec, so 0-2 survive execve while the pipe ends
        // above them close. Otherwise the child would hold the write end of its own input and
        // never see that input end.
        if (::dup2(child_input >= 0 ? child_input : null_input, 0) < 0 ||
            ::dup2(child_output, 1) < 0 || ::dup2(child_error, 2) < 0) {
            ::_exit(127);
        }
        // Clearing the descriptor flags takes close-on-exec away, so these stay open across
        // execve.
        for (const int descriptor : inherited) {
            (void)::fcntl(descriptor, F_SETFD, 0);
        }
        ::signal(SIGPIPE, SIG_DFL);
        if (options.new_session && ::setsid() < 0) {
            ::_exit(127);
        }
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        // Called last, so it already sees the new session, the working directory and the final
        // descriptors 0-2.
        if (options.before_exec && !options.before_exec()) {
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    close_descriptor(input_file);
    close_descriptor(output_file);
    pid_ = pid;
    // The time runs from the start, not from finish(), so waiting for another program first uses
    // up this one's limit.
    deadline_ = std::chrono::steady_clock::now() + options.hang_limit;
    // Only our ends are taken. The child's ends close with the Pipe objects when the constructor
    // returns; a write end left open here would keep finish() from seeing the outputs end.
    if (output) {
        output_ = output->take_read();
        error_ = error->take_read();
    }
    if (input) {
        input_ = input->take_write();
        pending_input_ = *options.standard_input;
        // With nothing to write, the program sees the end of its input at once, without waiting
        // for finish().
        if (pending_input_.empty()) {
            close_descriptor(input_);
        }
    }
    // A blocking write of a large input could stall while the program itself is stalled on a full
    // output pipe, and neither would go on.
    for (const int descriptor : {input_, output_, error_}) {
        if (descriptor >= 0) {
            set_non_blocking(descriptor);
        }
    }
}

RunningProgram::~RunningProgram() {
    close_descriptor(input_);
    close_descriptor(output_);
    close_descriptor(error_);
    // Killing is not enough: without waitpid the child would remain as a zombie. After finish() or
    // stop(), pid_ is -1 and this is skipped.
    if (pid_ > 0 && !ended_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Returns the status, or -1 while the program runs and `block` is false. The status is stored
// because a child can be reaped only once; a later waitpid on it would fail.
int RunningProgram::wait_for_end(bool block) {
    if (ended_status_) {
        return *ended_status_;
    }
    int status = 0;
    pid_t result = 0;
    while ((result = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    if (result == 0) {
        return -1;  // still running
    }
    // An exit with 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
    ended_status_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : -1;
    return *ended_status_;
}

bool RunningProgram::running() {
    if (pid_ <= 0) {
        return false;
    }
    wait_for_end(false);
    return !ended_status_;
}

void RunningProgram::signal(int number) {
    // A pid of -1 would make kill signal every process the test may reach, and a reaped child's
    // number may already belong to another process.
    if (pid_ > 0 && !ended_status_) {
        ::kill(pid_, number);
    }
}

int RunningProgram::stop(int number) {
    if (pid_ <= 0) {
        throw std::logic_error("RunningProgram stopped after its end was collected");
    }
    // A stopped process acts on most signals only once it is continued, so SIGCONT goes first.
    if (!ended_status_) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, number);
    }
    // Waits without regard to the deadline, so `number` has to be a signal that ends the program.
    // Output not yet read is dropped.
    const int status = wait_for_end(true);
    close_descriptor(input_);
    close_descriptor(output_);
    close_descriptor(error_);
    pid_ = -1;
    return status;
}

ProgramResult RunningProgram::finish() {
    if (pid_ <= 0) {
        throw std::logic_error("RunningProgram finished twice");
    }
    ProgramResult result;
    bool killed = false;
    std::size_t written = 0;
    while (output_ >= 0 || error_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!ended_status_) {
                ::kill(pid_, SIGKILL);
            }
            killed = true;
            break;
        }
        // poll skips negative descriptors and sets their revents to 0, so closed ones can keep
        // their place in the array.
        pollfd waiting[3] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}, {input_, POLLOUT, 0}};
        const int ready = ::poll(waiting, 3, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        // Any event counts, not just POLLOUT: when the reader has gone, poll reports an error and
        // the write below fails, which closes the input.
        if (input_ >= 0 && waiting[2].revents != 0) {
            const ssize_t count =
                ::write(input_, pending_input_.data() + written, pending_input_.size() - written);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
            }
            // Once all is written, or the program closed its input (it is
            // not going to read the rest), the input ends.
            if (written == pending_input_.size() ||
                (count < 0 && errno != EINTR && errno != EAGAIN)) {
                close_descriptor(input_);
            }
        }
        int* ends[2] = {&output_, &error_};
        std::string* sinks[2] = {&result.standard_output, &result.standard_error};
        for (int index = 0; index < 2; ++index) {
            // A hang-up also leads to a read: what is left in the pipe comes out first, then a
            // count of 0 closes this end.
            if (*ends[index] < 0 || waiting[index].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(*ends[index], buffer, sizeof buffer);
            if (count > 0) {
                sinks[index]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_descriptor(*ends[index]);
            }
        }
    }
    close_descriptor(input_);
    close_descriptor(output_);
    close_descriptor(error_);

    // Without pipes (its output goes to a file) only its end is waited for.
    while (!killed && !ended_status_) {
        // Asking repeatedly instead of blocking keeps the deadline in force, also for a program
        // that closed its outputs but runs on.
        if (wait_for_end(false) >= 0 || ended_status_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline_) {
            ::kill(pid_, SIGKILL);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = wait_for_end(true);
    pid_ = -1;
    // A hang gives -1 instead of the 137 (128 + 9) that our SIGKILL would yield, so it differs
    // from a SIGKILL sent by someone else.
    result.exit_status = killed ? -1 : status;
    return result;
}

ProgramResult run_program(const ProgramOptions& options) {
    return RunningProgram(options).finish();
}

}  // namespace kevorta::testing
