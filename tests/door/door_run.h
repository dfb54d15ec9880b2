// Running the built door in a temporary node directory and reading what it
// left behind: the exit status, the screen dump and the recording command
// processor's log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kevorta::testing {

// A private directory, removed with everything in it at the end.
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

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::optional<std::string> read_file(const std::filesystem::path& path);

std::filesystem::path door_program();
std::filesystem::path recording_shell_program();

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProgramRun {
    std::vector<std::string> arguments;  // argv[0] included; the program's path
    std::filesystem::path working_directory;
    Environment environment;                    // the whole environment, nothing inherited
    std::optional<std::string> standard_input;  // bytes; /dev/null when not given
};

struct ProgramResult {
    int exit_status = -1;  // -1 when killed by a signal
    std::string standard_output;
    std::string standard_error;
};

// Starts a program without waiting; returns its process id.
pid_t start_program(const ProgramRun& run, const std::filesystem::path& capture_directory);
ProgramResult finish_program(pid_t process, const std::filesystem::path& capture_directory);
ProgramResult run_program(const ProgramRun& run, const std::filesystem::path& capture_directory);

// The screen the program left, from KEVORTA_SCREEN_DUMP.
struct ScreenDump {
    int columns = 0;
    int rows = 0;
    int cursor_row = 0;
    int cursor_column = 0;
    std::vector<std::vector<std::string>> cells;  // [row][column], UTF-8 glyphs, 0-based
    std::vector<std::vector<std::uint8_t>> attributes;

    // Row `row` (1-based) as one string, trailing blanks dropped.
    std::string row_text(int row) const;
    std::uint8_t attribute(int row, int column) const;  // 1-based
};
std::optional<ScreenDump> read_screen_dump(const std::filesystem::path& path);

// One start of the recording command processor.
struct ShellCall {
    pid_t parent = 0;
    std::string working_directory;
    std::string standard_input;   // null, terminal, pipe, other, closed
    std::string standard_output;  // the same kinds
    std::string descriptors;      // "0,1,2"
    bool directory_report = false;
    std::vector<std::string> arguments;
    std::optional<std::string> final_text;  // READ only: FINAL.TXT as it found it
    std::string resident;                   // REMOVE only
};
std::vector<ShellCall> read_shell_log(const std::filesystem::path& path);

// The command texts (argument 2) of the calls, in order.
std::vector<std::string> command_texts(const std::vector<ShellCall>& calls);

// A node directory: configuration, DOOR.SYS, a template, and the door run in
// it with the recording command processor as COMSPEC.
struct Node {
    TemporaryDirectory root;
    std::filesystem::path directory;  // root/NODE1
    std::filesystem::path speech;     // root/SPEECH
    std::filesystem::path log;        // root/shell.log
    std::filesystem::path dump;       // root/screen.dump

    Node();
    // A configuration file with the two paths and CR LF line ends.
    void configure(const std::string& speech_path, const std::string& door_path);
    // The node's own paths.
    void configure_own_paths();
    // 52 lines "LINE<n>" (CR LF), with the given lines replaced.
    void write_drop_file(const std::vector<std::pair<int, std::string>>& lines = {});
    void write(const std::string& name, const std::string& bytes);
    std::optional<std::string> read(const std::string& name) const;

    // The environment for a door run: PATH, KEVORTA_CONSOLE=none, the
    // screen dump, COMSPEC (the recording processor unless replaced) and the log.
    Environment environment() const;
    ProgramResult run_door(const std::vector<std::string>& arguments,
                           const Environment& changes = {},
                           const std::vector<std::string>& removed = {}) const;
};

// `environment` with `changes` put in (replacing entries of the same name)
// and `removed` taken out.
Environment changed_environment(Environment environment, const Environment& changes,
                                const std::vector<std::string>& removed = {});

}  // namespace kevorta::testing
