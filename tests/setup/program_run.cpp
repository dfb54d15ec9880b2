/*
 * Runs a program as a child process with its three standard streams on pipes, and reads back the
 * files it leaves behind. run_program prepares the argument and environment arrays, forks, feeds
 * the input, then collects both outputs until they close or a deadline passes, and reaps the child
 * last. The order of closing pipe ends matters throughout, because end of input is only seen once
 * no writer is left. read_screen_dump takes its text through file_bytes and keeps attributes as
 * hex digits, decoded on lookup.
 */
#include "tests/setup/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace kevorta::testing {

namespace {

// Takes the error from errno, so it has to be called straight after the failed call.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// One end of a pipe, closed when it goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The source is left at -1 so that one object alone closes the number; a second close could
    // hit a descriptor opened since under the same number.
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.descriptor_) {
        other.descriptor_ = -1;
    }
    int get() const { return descriptor_; }
    void reset() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = -1;
    }

  private:
    int descriptor_ = -1;
};

std::pair<Descriptor, Descriptor> make_pipe() {
    int ends[2];
    // O_CLOEXEC drops the child's spare copies at exec, while the dup2 copies on 0 to 2 do not
    // inherit the flag. Otherwise the program would hold the write end of its own input and never
    // see it end.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

// Inherited entries come first, less those unset or replaced, then the options' own. A name in
// both lists therefore ends up set.
std::vector<std::string> child_environment(const ProgramOptions& options) {
    std::vector<std::string> result;
    auto replaced = [&](std::string_view entry) {
        const auto equals = entry.find('=');
        // The whole name is compared, so PATH does not match PATHEXT=x. An entry without '='
        // counts as a name entirely.
        const std::string_view name = entry.substr(0, equals);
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
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!replaced(*entry)) {
            result.emplace_back(*entry);
        }
    }
    for (const auto& [key, value] : options.environment) {
        result.push_back(key + "=" + value);
    }
    return result;
}

// The result borrows the strings' buffers, so they must outlive it unchanged. The closing null is
// the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// A program that has not ended by then is taken to hang.
constexpr std::chrono::seconds hang_limit{25};

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp overwrites the X's in place, so the string must be writable and afterwards holds the
    // real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ke-vorta-setup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests make read-only files and directories; give them back their
    // permissions so that everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows links and could reach a file outside the directory. A
        // directory gets its access back before the increment descends into it.
        if (!it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

ProgramResult run_program(const ProgramOptions& options) {
    auto [input_read, input_write] = make_pipe();
    auto [output_read, output_write] = make_pipe();
    auto [error_read, error_write] = make_pipe();

    // Everything that allocates is done before the fork, since the child may not allocate safely.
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
        // Only async-signal-safe calls from here on.
        if (::dup2(input_read.get(), 0) < 0 || ::dup2(output_write.get(), 1) < 0 ||
            ::dup2(error_write.get(), 2) < 0) {
            ::_exit(127);
        }
        if (options.new_session && ::setsid() < 0) {
            ::_exit(127);
        }
        // Comes before exec, so a relative program path is resolved from the working directory.
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        if (options.before_exec && !options.before_exec()) {
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    // If the parent kept the output write ends, its reads would never reach end of file and the
    // loop below would run to the deadline.
    input_read.reset();
    output_write.reset();
    error_write.reset();

    ProgramResult result;
    // The input is small (two answers), far below a pipe's capacity, so one
    // pass of writes cannot block on a program that does not read.
    const std::string& input = options.standard_input;
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE and ends the loop instead of
    // killing the test process.
    std::size_t written = 0;
    ::signal(SIGPIPE, SIG_IGN);
    while (written < input.size()) {
        const ssize_t count =
            ::write(input_write.get(), input.data() + written, input.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // the program closed its input: it is not going to read the rest
        }
        written += static_cast<std::size_t>(count);
    }
    // Gives the program its end of input.
    input_write.reset();

    // One deadline covers the whole collection; steady output does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    bool killed = false;
    while (output_read.get() >= 0 || error_read.get() >= 0) {
        // poll skips a negative descriptor and reports no events for it, so a finished stream can
        // stay in the array.
        pollfd waiting[2] = {{output_read.get(), POLLIN, 0}, {error_read.get(), POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const int ready = ::poll(waiting, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        Descriptor* ends[2] = {&output_read, &error_read};
        std::string* sinks[2] = {&result.standard_output, &result.standard_error};
        for (int index = 0; index < 2; ++index) {
            // Any event leads to a read, including a hang-up, which may still have data waiting
            // before end of file.
            if (ends[index]->get() < 0 || waiting[index].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(ends[index]->get(), buffer, sizeof buffer);
            if (count > 0) {
                sinks[index]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // End of file or a real error finishes this stream; an interrupted read is tried
                // again on the next turn.
                ends[index]->reset();
            }
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    // Tested first, since our own SIGKILL would otherwise be reported as 128 + 9 = 137.
    if (killed) {
        result.exit_status = -1;
    } else if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_status = 128 + WTERMSIG(status);
    }
    return result;
}

int ScreenDump::attribute(int row, int column) const {
    // Column 3 starts at offset 4, and digits "1f" there give 31. A row or column outside the dump
    // throws.
    const std::string& line = attributes.at(static_cast<std::size_t>(row - 1));
    return std::stoi(line.substr(static_cast<std::size_t>(column - 1) * 2, 2), nullptr, 16);
}

ScreenDump read_screen_dump(const std::filesystem::path& file) {
    std::istringstream lines(file_bytes(file));
    ScreenDump dump;
    std::string word;
    // An unreadable number fails the stream, so word keeps "screen" and the cursor check below
    // throws.
    lines >> word >> dump.columns >> dump.rows;
    if (word != "screen") {
        throw std::runtime_error("screen dump without its screen line: " + file.string());
    }
    lines >> word >> dump.cursor_row >> dump.cursor_column;
    if (word != "cursor") {
        throw std::runtime_error("screen dump without its cursor line: " + file.string());
    }
    std::string line;
    std::getline(lines, line);  // the rest of the cursor line
    for (int row = 0; row < dump.rows && std::getline(lines, line); ++row) {
        dump.text.push_back(line);
    }
    for (int row = 0; row < dump.rows && std::getline(lines, line); ++row) {
        // 80 columns need 160 digits; attribute() relies on this for its offsets.
        if (line.size() != static_cast<std::size_t>(dump.columns) * 2) {
            throw std::runtime_error("screen dump attribute row of the wrong length");
        }
        dump.attributes.push_back(line);
    }
    // Both loops stop quietly when lines run out, so the counts reveal a short file.
    if (dump.text.size() != static_cast<std::size_t>(dump.rows) ||
        dump.attributes.size() != static_cast<std::size_t>(dump.rows)) {
        throw std::runtime_error("screen dump cut short: " + file.string());
    }
    return dump;
}

std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

void write_file_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
    // Flushing brings out write errors that the destructor would swallow; a failed open is caught
    // here too.
    if (!stream.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::filesystem::path built_program(const std::string& name) {
    return std::filesystem::path(KEVORTA_BINARY_DIR) / "bin" / name;
}

}  // namespace kevorta::testing
