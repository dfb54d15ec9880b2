// The private directory that holds the speech driver's socket and lock file.
#pragma once

#include <string>

namespace kevorta::speech {

struct RuntimePaths {
    std::string directory;  // $XDG_RUNTIME_DIR/ke-vorta, else /tmp/ke-vorta-<uid>
    std::string socket;     // directory/driver.sock
    std::string lock;       // directory/driver.lock, holds the driver's process id
};

// Where the current user's driver lives, from the environment.
RuntimePaths runtime_paths();

// Outcome of checking (or making) the directory.
struct DirectoryCheck {
    bool exists = false;  // false: not there (and not made)
    bool safe = false;    // a real directory, ours, reachable by nobody else
    std::string problem;  // why it is not safe, for the message
};

// Makes the directory (mode 0700) when `create` is set and it is missing,
// then checks that it is a directory and not a link, owned by the effective
// user and closed to group and others. Anything else may be a trap laid by
// another user, so nothing is put into or read from it.
DirectoryCheck check_runtime_directory(const std::string& directory, bool create);

}  // namespace kevorta::speech
