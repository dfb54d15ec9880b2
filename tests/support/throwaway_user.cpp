/*
 * Adds a system account through useradd and deletes it through userdel, and keeps one shared copy
 * of the built programs that such an account can run. The constructor stores the new account's
 * ids, which own() and become() later apply, so callers check made() before using either. The
 * program copy is independent of any one user: the first request builds it and later requests only
 * join a name to its path.
 */
#include "tests/support/throwaway_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// Whether every user may pass through `directory`, and nobody but root can
// replace what lies on the way there: each directory from / down lets
// others search it, belongs to root, and is writable by others only when
// sticky (as /tmp).
bool reachable_by_all_and_safe(const fs::path& directory) {
    std::error_code error;
    // Symlinks are resolved first, so the walk up by parent_path() checks the real directories; a
    // missing path gives false.
    fs::path at = fs::canonical(directory, error);
    if (error) {
        return false;
    }
    for (;;) {
        struct stat status {};
        // For example, mode 1777 owned by root passes because of the sticky bit, while 0777 and
        // 0700 both fail.
        if (::stat(at.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            (status.st_mode & S_IXOTH) == 0 || status.st_uid != 0 ||
            ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)) {
            return false;
        }
        // The root is its own parent, so without this exit the loop would never end.
        if (at == at.root_path()) {
            return true;
        }
        at = at.parent_path();
    }
}

// The copy of bin/: made on first use, removed at the end of the test
// program (only by the process that made it, not by a forked child).
class ProgramsForOtherUsers {
  public:
    ProgramsForOtherUsers() : maker_(::getpid()) {
        fs::path base = fs::temp_directory_path();
        if (!reachable_by_all_and_safe(base)) {
            base = "/tmp";
        }
        if (!reachable_by_all_and_safe(base)) {
            throw std::runtime_error("no temporary directory every user may reach: " +
                                     fs::temp_directory_path().string() + " and /tmp are not");
        }
        std::string pattern = (base / "ke-vorta-programs-XXXXXX").string();
        // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real name. The
        // directory starts as 0700, which keeps other users out until the copy is complete.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        directory_ = pattern;
        bin_ = directory_ / "bin";
        fs::copy(fs::path(KEVORTA_BINARY_DIR) / "bin", bin_, fs::copy_options::recursive);
        // Readable and searchable by all, writable by root alone.
        const auto shared = [](const fs::path& path) {
            const fs::perms now = fs::status(path).permissions();
            // Directories become 0755 whatever they were; files only lose write bits, so 0775
            // becomes 0755 and 0664 becomes 0644.
            fs::permissions(path, fs::is_directory(path)
                                      ? fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec
                                      : now & ~(fs::perms::group_write | fs::perms::others_write));
        };
        // The recursive iterator does not yield its starting directory, so that one needs its own
        // call.
        shared(directory_);
        for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
            shared(entry.path());
        }
    }
    ~ProgramsForOtherUsers() {
        if (::getpid() == maker_) {
            std::error_code ignored;
            fs::remove_all(directory_, ignored);
        }
    }
    ProgramsForOtherUsers(const ProgramsForOtherUsers&) = delete;
    ProgramsForOtherUsers& operator=(const ProgramsForOtherUsers&) = delete;

    const fs::path& bin() const { return bin_; }

  private:
    pid_t maker_;
    fs::path directory_;
    fs::path bin_;
};

}  // namespace

std::filesystem::path program_for_other_users(const std::string& name) {
    // If the constructor throws, the static stays uninitialised and the next call tries again.
    static const ProgramsForOtherUsers programs;
    return programs.bin() / name;
}

// Role "a" in process 4321 gives the name "kvta4321".
ThrowawayUser::ThrowawayUser(const std::string& role, const std::string& home)
    : name_("kvt" + role + std::to_string(::getpid())) {
    std::string command =
        "useradd --system --no-create-home --user-group --shell /usr/sbin/nologin";
    if (!home.empty()) {
        command += " --home-dir '" + home + "'";
    }
    command += " " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        // The ids stay 0 here, which are root's, so they mean nothing unless made() is true.
        return;
    }
    if (const passwd* entry = ::getpwnam(name_.c_str())) {
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        made_ = true;
    }
}

ThrowawayUser::~ThrowawayUser() {
    if (made_) {
        (void)!std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
}

void ThrowawayUser::own(const std::filesystem::path& path) const {
    if (::lchown(path.c_str(), uid_, gid_) != 0) {
        throw std::runtime_error("cannot chown " + path.string());
    }
}

void ThrowawayUser::set_home(const std::string& home) const {
    (void)!std::system(("usermod -d '" + home + "' " + name_ + " >/dev/null 2>&1").c_str());
}

bool ThrowawayUser::become(mode_t mask) const {
    ::umask(mask);
    // setuid comes last because dropping root also drops the right to change groups. A false
    // result may leave the process partly switched.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid_) == 0 && ::setuid(uid_) == 0;
}

}  // namespace kevorta::testing
