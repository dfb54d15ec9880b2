#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace kevorta::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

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
        const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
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
    int take_read() { return std::exchange(read, -1); }
    int take_write() { return std::exchange(write, -1); }
};

std::vector<std::string> child_environment(const ProgramOptions& options) {
    std::vector<std::string> result;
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
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void set_non_blocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        fail("fcntl");
    }
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests make read-only files and directories; give them back their
    // permissions so that everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

std::string file_bytes(const fs::path& path) {
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::move(*bytes);
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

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
    if (options.standard_input) {
        input.emplace();
    }
    Pipe output;
    Pipe error;

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = child_environment(options);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const std::string directory = options.working_directory.string();

    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        const int null_input = input ? -1 : ::open("/dev/null", O_RDONLY);
        if (::dup2(input ? input->read : null_input, 0) < 0 || ::dup2(output.write, 1) < 0 ||
            ::dup2(error.write, 2) < 0) {
            ::_exit(127);
        }
        ::signal(SIGPIPE, SIG_DFL);
        if (options.new_session && ::setsid() < 0) {
            ::_exit(127);
        }
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        if (options.before_exec && !options.before_exec()) {
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    deadline_ = std::chrono::steady_clock::now() + options.hang_limit;
    output_ = output.take_read();
    error_ = error.take_read();
    if (input) {
        input_ = input->take_write();
        pending_input_ = *options.standard_input;
        if (pending_input_.empty()) {
            close_descriptor(input_);
        }
    }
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
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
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
            ::kill(pid_, SIGKILL);
            killed = true;
            break;
        }
        pollfd waiting[3] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}, {input_, POLLOUT, 0}};
        const int ready = ::poll(waiting, 3, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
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

    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    pid_ = -1;
    if (killed) {
        result.exit_status = -1;
    } else if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_status = 128 + WTERMSIG(status);
    }
    return result;
}

ProgramResult run_program(const ProgramOptions& options) {
    return RunningProgram(options).finish();
}

}  // namespace kevorta::testing
