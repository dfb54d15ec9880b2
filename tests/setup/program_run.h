// Runs a built program without a terminal: its standard input fed from bytes,
// its output collected, a temporary node directory to run it in, and the
// screen dump it leaves behind read back.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kevorta::testing {

// A private directory under the system's temporary directory, removed with
// everything in it (permissions restored first) when the object goes.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct ProgramOptions {
    // arguments[0] is the program's path and its argv[0].
    std::vector<std::string> arguments;
    // Added to (or replacing entries of) the test's own environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> unset_environment;
    std::filesystem::path working_directory;
    // Written to the program's standard input, which is then closed.
    std::string standard_input;
    // Start the program in a session of its own, so it has no controlling
    // terminal and /dev/tty cannot be opened.
    bool new_session = true;
    // Runs in the child just before exec (only async-signal-safe calls).
    // Returns false to give up; the child then exits with 127.
    std::function<bool()> before_exec;
};

struct ProgramResult {
    // Exit code, 128 + signal number after a killing signal, -1 when the
    // program had to be killed because it did not end.
    int exit_status = -1;
    std::string standard_output;
    std::string standard_error;
};

// Runs the program to its end. A program that does not end within a generous
// limit is killed and reported with exit status -1, so a hang fails a test
// instead of stopping the suite.
ProgramResult run_program(const ProgramOptions& options);

// The screen a program left in its KEVORTA_SCREEN_DUMP file.
struct ScreenDump {
    int columns = 0;
    int rows = 0;
    int cursor_row = 0;
    int cursor_column = 0;
    std::vector<std::string> text;        // rows[0] is row 1, UTF-8
    std::vector<std::string> attributes;  // two hex digits per column
    // The attribute of a cell, 1-based.
    int attribute(int row, int column) const;
};

// Parses a dump file; throws std::runtime_error when it is malformed.
ScreenDump read_screen_dump(const std::filesystem::path& file);

// The whole content of a file as bytes; throws when it cannot be read.
std::string file_bytes(const std::filesystem::path& file);
void write_file_bytes(const std::filesystem::path& file, const std::string& bytes);

// The built program of that name in the build's bin directory.
std::filesystem::path built_program(const std::string& name);

}  // namespace kevorta::testing
