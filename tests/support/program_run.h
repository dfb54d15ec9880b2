// Runs a built program the way a test needs it: its arguments, its
// environment, a working directory, bytes on its standard input, and no
// terminal; then collects its exit status and what it wrote. Also a private
// temporary directory to run it in, and whole-file reads and writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kevorta::testing {

// A private directory under the system's temporary directory, removed with
// everything in it (permissions restored first) when the object goes.
class TemporaryDirectory {
  public:
    explicit TemporaryDirectory(std::string_view prefix = "ke-vorta-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The whole content of a file as bytes; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The same, but a file that cannot be read throws std::runtime_error.
std::string file_bytes(const std::filesystem::path& path);
// Replaces the file's content with `bytes`; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A built program of that name in the build's bin directory, and a test
// program in the build's tests directory.
std::filesystem::path built_program(const std::string& name);
std::filesystem::path built_test_program(const std::string& name);

using EnvironmentEntries = std::vector<std::pair<std::string, std::string>>;

struct ProgramOptions {
    // arguments[0] is the program's path (not searched on PATH) and its argv[0].
    std::vector<std::string> arguments;
    // Added to (or replacing entries of) the test's own environment.
    EnvironmentEntries environment;
    std::vector<std::string> unset_environment;
    // Nothing inherited: `environment` is the program's whole environment.
    bool clear_environment = false;
    // The program's current directory; empty keeps the test's.
    std::filesystem::path working_directory;
    // Bytes on the program's standard input (a pipe, closed after them);
    // without them the input is /dev/null.
    std::optional<std::string> standard_input = std::string();
    // Start the program in a session of its own, so it has no controlling
    // terminal and /dev/tty cannot be opened.
    bool new_session = true;
    // Runs in the child just before exec (only async-signal-safe calls).
    // Returns false to give up; the child then exits with 127.
    std::function<bool()> before_exec;
    // A program that has not ended by then is taken to hang and killed.
    std::chrono::seconds hang_limit{25};
};

struct ProgramResult {
    // Exit code, 128 + signal number after a killing signal, -1 when the
    // program had to be killed because it did not end. A program that
    // cannot be started exits with 127.
    int exit_status = -1;
    std::string standard_output;
    std::string standard_error;
};

// A started program. Its input and output go through pipes that finish()
// serves, so programs started side by side should write less than a pipe
// holds (64 KiB) until their turn comes. One that is never finished is
// killed when the object goes.
class RunningProgram {
  public:
    // Starts the program; throws std::system_error when it cannot.
    explicit RunningProgram(const ProgramOptions& options);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Feeds the input, collects the output and waits for the end, at most
    // the hang limit after the start. Call it once.
    ProgramResult finish();

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string pending_input_;
    std::chrono::steady_clock::time_point deadline_;
};

// Runs the program to its end. A hang fails a test instead of stopping the
// suite: see ProgramOptions::hang_limit.
ProgramResult run_program(const ProgramOptions& options);

}  // namespace kevorta::testing
