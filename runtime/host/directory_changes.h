// Waiting for something to change in a directory (an entry made, removed,
// renamed, touched or written), through inotify.
#pragma once

#include <chrono>
#include <string>

#include "runtime/host/unique_fd.h"

namespace kevorta::host {

// Watched from `start` on, so that nothing that happens between a look at
// the directory and the wait is missed. Without inotify the wait is a short
// sleep.
//
// The watch begins only once there is something to wait for: closing an
// inotify instance waits for the kernel's grace period, some milliseconds
// that a caller who never waits need not pay.
class DirectoryChanges {
  public:
    explicit DirectoryChanges(std::string directory) : directory_(std::move(directory)) {}

    bool watching() const { return started_; }

    void start();

    // Returns once something has changed since the last call (or the
    // start), or at `give_up`.
    void wait(std::chrono::steady_clock::time_point give_up);

  private:
    std::string directory_;
    bool started_ = false;
    UniqueFd watch_;
};

}  // namespace kevorta::host
