// The lock that keeps the announcements of several nodes apart: they may all
// move their FINAL.TXT into one speech package directory.
#pragma once

#include <functional>
#include <string>

#include "runtime/host/unique_fd.h"
#include "runtime/text.h"

namespace kevorta {

// An exclusive flock on "node-<device>-<inode>.lock" (the speech package
// directory's) in the user's runtime directory, taken on construction and
// given up on destruction. Only this user can take it there. A door waits
// for it as long as its holder lives: the holder's commands are bounded,
// and a holder that dies frees it. `on_wait` runs once when the lock is
// not free at once (the door says so on its console). When it cannot be
// had (the runtime directory unusable, its file system full or without
// locks), `held()` is false and the log says why: the door then runs none
// of its commands, since another node's FINAL.TXT could take ours' place.
class NodeLock {
  public:
    explicit NodeLock(const Text& speech_package_path, const std::function<void()>& on_wait = {});
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

    bool held() const { return held_; }
    // The host path of the lock file while it is held; empty otherwise. The
    // file is removed when the lock is given up.
    const std::string& path() const { return path_; }

  private:
    void close_file();

    host::UniqueFd descriptor_;
    bool held_ = false;
    std::string path_;
};

}  // namespace kevorta
