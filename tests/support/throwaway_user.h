// A Linux user made for one test and removed after it (the tests that need
// a second user run as root; without root, or when useradd fails, made()
// is false and the test skips).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kevorta::testing {

class ThrowawayUser {
  public:
    // `role`: a few letters that tell two users of one test apart; `home`:
    // its home directory (not made), or none.
    explicit ThrowawayUser(const std::string& role, const std::string& home = "");
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Hands `path` (not what a symlink there names) to this user.
    void own(const std::filesystem::path& path) const;
    // Its home directory from now on.
    void set_home(const std::string& home) const;
    // Becomes this user, with `mask` as umask: for a child before exec, so
    // only async-signal-safe calls.
    bool become(mode_t mask) const;

  private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

// A built program (`name` relative to the build's bin/: "kvcommand",
// "speech/READ") where a throwaway user can run it. The build may lie where
// no other user can reach (a clone in root's home, mode 0700), so bin/ is
// copied, once per test program, into a directory of the temporary one that
// every user may pass through and only root may write: no throwaway user
// can replace what root or the next user runs. Removed when the test
// program ends. The speech package stays in bin/speech/ beside kvcommand,
// where kvcommand looks for it.
std::filesystem::path program_for_other_users(const std::string& name);

}  // namespace kevorta::testing
