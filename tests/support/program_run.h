// Runs a program the way a test needs it: its arguments, its environment, a
// working directory, bytes or a file on its standard input, descriptors it
// inherits, and no terminal; then collects its exit status and what it
// wrote, or leaves it running in the background. The files a test needs
// (a private temporary directory, whole-file reads and writes) come with it.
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

#include "tests/support/files.h"

namespace kevorta::testing {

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
    // Or a file as its standard input, as a command processor gives one
    // for `PROGRAM <FILE` (standard_input is then not used).
    std::optional<std::filesystem::path> input_file;
    // Its standard output and error both into this file (created, or
    // emptied first) instead of pipes: for a program left running in the
    // background, whose output nobody reads while it runs.
    std::optional<std::filesystem::path> output_file;
    // Descriptors of ours it keeps under the same numbers (all others are
    // closed on exec).
    std::vector<int> inherited_descriptors;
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

    // Whether it has not ended yet (an ended one is reaped here).
    bool running();
    // Sends it `number`, while it has not been reaped.
    void signal(int number);
    // Continues it (it may be stopped), sends it `number` and waits for its
    // end; its exit status as in ProgramResult.
    int stop(int number);

  private:
    int wait_for_end(bool block);

    pid_t pid_ = -1;
    std::optional<int> ended_status_;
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
