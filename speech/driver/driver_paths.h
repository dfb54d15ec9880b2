// Where the speech driver's socket and lock file live: the user's runtime
// directory, shared with the door's node locks.
#pragma once

#include <optional>
#include <string>

namespace kevorta::speech {

struct RuntimePaths {
    std::string directory;  // the runtime directory (KEVORTA_RUNTIME_DIR, else /tmp/ke-vorta-<uid>)
    std::string socket;     // directory/driver.sock
    std::string lock;       // directory/driver.lock, holds the driver's process id
};

struct PathsResult {
    std::optional<RuntimePaths> paths;
    std::string problem;   // why the directory is refused
    bool missing = false;  // not there (and not to be made): no driver is loaded
};

// The driver's files; the directory is made first when `create` is set.
PathsResult driver_paths(bool create);

}  // namespace kevorta::speech
