// Starting the door (and the speech package's checks) and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace kevorta::logon {

struct ChildRun {
    std::string program;                 // host path
    std::vector<std::string> arguments;  // argument 0 included
    std::string directory;               // where it runs
    int input = 0;                       // its standard input
    bool capture_output = false;         // standard output (and error) read into `output`
    bool merge_error = true;             // with capture: standard error into the same text
    std::string error_path;  // with capture, not merged: standard error into this new file
};

struct ChildResult {
    int status = 0;       // exit status, 128 + n after signal n; 127 when it could not start
    int start_errno = 0;  // why it could not start
    std::string output;   // what it wrote, with capture
};

// Runs the child with this process's environment, in `directory`, and waits
// for it. Without capture, its standard output and error are ours.
ChildResult run_child(const ChildRun& run);

// The same for the door of a logon: HUP, INT, TERM and QUIT that would end
// the wrapper are passed to the door first and waited for; `ending_signal`
// is then the signal that came (0: none).
ChildResult run_door(const ChildRun& run, int& ending_signal);

// The door run as is, in the BBS's own node `node_directory` with the
// template `template_path`. The expanded text holds the caller's facts: a
// FINAL.TXT the door left there (one that stopped before its commands
// moved it) is removed, when it is a regular file.
ChildResult run_door_as_is(const std::string& door, const std::string& node_directory,
                           const std::string& template_path, int& ending_signal);

}  // namespace kevorta::logon
