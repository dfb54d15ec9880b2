#include "tests/support/throwaway_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kevorta::testing {

ThrowawayUser::ThrowawayUser(const std::string& role, const std::string& home)
    : name_("kvt" + role + std::to_string(::getpid())) {
    std::string command =
        "useradd --system --no-create-home --user-group --shell /usr/sbin/nologin";
    if (!home.empty()) {
        command += " --home-dir '" + home + "'";
    }
    command += " " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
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
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid_) == 0 && ::setuid(uid_) == 0;
}

}  // namespace kevorta::testing
