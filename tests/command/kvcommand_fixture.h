// Running the built kvcommand in a private directory tree, and the stand-in
// programs it is given to start.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace kevorta::command::testing {

namespace fs = std::filesystem;

// A temporary tree that is drive C: for the runs made in it.
class CommandTree {
  public:
    CommandTree() = default;

    const fs::path& root() const { return directory_.path(); }
    fs::path path(const std::string& relative) const { return root() / relative; }

    // Creates `relative` (and its directories) holding `content`.
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    void make_directory(const std::string& relative) const;
    // Names in a directory of the tree, sorted.
    std::vector<std::string> names_in(const std::string& relative) const;
    // A copy of the probe program under `relative`, executable.
    void add_probe(const std::string& relative) const;
    // What the probes have logged so far, one entry per run.
    std::vector<std::string> probe_log() const;
    fs::path probe_log_path() const { return root() / "probe.log"; }

  private:
    kevorta::testing::TemporaryDirectory directory_{"kvcommand-test"};
};

struct RunResult {
    int status = -1;  // exit status, 128 + signal
    std::string output;
    std::string error_output;
    std::string reported_directory;  // what KEVORTA_CWD_FILE received
    bool directory_reported = false;
};

struct RunOptions {
    std::vector<std::string> arguments;  // after the program name
    std::string directory;               // relative to the tree root
    std::string input;                   // standard input
    // NAME=value entries put into (or, with an empty value, taken out of)
    // the environment on top of the defaults: KEVORTA_DRIVES=C=<root>, PATH
    // empty, PROBE_LOG, KEVORTA_CWD_FILE.
    std::vector<std::pair<std::string, std::string>> environment;
    bool report_directory = true;
    // A descriptor that a resident program must not get: left open without
    // close-on-exec for kvcommand to inherit.
    bool extra_descriptor = false;
    std::string program;  // default: the built kvcommand
};

RunResult run_kvcommand(const CommandTree& tree, const RunOptions& options);

// One field of a probe's log entry: name, path, args, cwd, fds, cwdfile or
// stdin.
std::string probe_field(const std::string& entry, const std::string& key);

// `kvcommand /C <line>` in `directory` of the tree.
RunResult run_line(const CommandTree& tree, const std::string& line,
                   const std::string& directory = "");

fs::path built_kvcommand();
fs::path built_probe();

}  // namespace kevorta::command::testing
