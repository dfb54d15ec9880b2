// The lock that keeps the announcements of several nodes apart: they all
// move their FINAL.TXT into the one speech package directory.
#pragma once

#include <chrono>
#include <string>

#include "runtime/text.h"

namespace kevorta {

// The lock file's name in the speech package directory.
inline constexpr const char* node_lock_file_name = "KE-VORTA.LCK";

// How long a node waits for another node's announcement to finish before it
// goes on without the lock.
inline constexpr std::chrono::seconds node_lock_wait{120};

// An exclusive flock on the lock file in `speech_package_path` (a DOS name),
// taken on construction and given up on destruction. When the directory or
// the file cannot be found or made, or the lock is not free within `wait`,
// the door goes on without it (`held()` is false): a missing lock must never
// cost an announcement.
class NodeLock {
  public:
    explicit NodeLock(const Text& speech_package_path,
                      std::chrono::milliseconds wait = node_lock_wait);
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

    bool held() const { return held_; }
    // The host path of the lock file; empty when none could be opened.
    const std::string& path() const { return path_; }

  private:
    int descriptor_ = -1;
    bool held_ = false;
    std::string path_;
};

}  // namespace kevorta
