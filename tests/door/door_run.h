// Running the built door in a temporary node directory and reading what it
// left behind: the exit status, the screen dump and the recording command
// processor's log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/screen_dump.h"

namespace kevorta::testing {

std::filesystem::path door_program();
std::filesystem::path recording_shell_program();

using Environment = EnvironmentEntries;

// Options for a door run as the BBS makes it: the whole environment given
// (nothing inherited), the input /dev/null unless bytes are given, and the
// test's own session.
ProgramOptions door_run_options();

// One start of the recording command processor.
struct ShellCall {
    pid_t parent = 0;
    std::string working_directory;
    std::string standard_input;   // null, terminal, pipe, other, closed
    std::string standard_output;  // the same kinds
    std::string descriptors;      // "0,1,2"
    bool directory_report = false;
    std::string report_file;  // KEVORTA_CWD_FILE as it was given ("" without)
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
    TemporaryDirectory root{"ke-vorta-door-test"};
    std::filesystem::path directory;  // root/NODE1
    std::filesystem::path speech;     // root/SPEECH
    std::filesystem::path log;        // root/shell.log
    std::filesystem::path dump;       // root/screen.dump
    std::filesystem::path runtime;    // root/run: the runtime directory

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
