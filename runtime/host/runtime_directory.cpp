#include "runtime/host/runtime_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kevorta::host {
namespace {

std::string mode_text(mode_t mode) {
    std::string text;
    for (const int shift : {6, 3, 0}) {
        text += static_cast<char>('0' + ((mode >> shift) & 7));
    }
    return text;
}

enum class Verdict { usable, other_owner, refused, missing };

// Checks one candidate; `problem` says why it cannot be used.
Verdict check(const std::string& path, bool create, std::string& problem) {
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot create " + path + ": " + std::strerror(errno);
        return errno == ENOENT ? Verdict::missing : Verdict::refused;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        problem = path + ": " + std::strerror(errno);
        return errno == ENOENT ? Verdict::missing : Verdict::refused;
    }
    if (status.st_uid != ::geteuid()) {
        problem = path + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
        return Verdict::other_owner;
    }
    if (S_ISLNK(status.st_mode)) {
        problem = path + " is a symbolic link";
        return Verdict::refused;
    }
    if (!S_ISDIR(status.st_mode)) {
        problem = path + " is not a directory";
        return Verdict::refused;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = path + " is open to other users (mode " + mode_text(status.st_mode) +
                  "): it is not used, since others may have put files into it";
        return Verdict::refused;
    }
    // Ours and closed to writers: owner bits back, read and search bits of
    // others off, so that nothing else in it is open to them.
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        problem = "cannot make " + path + " private: " + std::strerror(errno);
        return Verdict::refused;
    }
    return Verdict::usable;
}

std::string home_directory() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return "";
    }
    struct stat status {};
    if (::stat(found->pw_dir, &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return "";  // /nonexistent, or a home that is not really ours
    }
    return found->pw_dir;
}

}  // namespace

std::string runtime_directory_name() {
    const char* configured = std::getenv(runtime_directory_variable);
    if (configured != nullptr && configured[0] == '/') {
        std::string path = configured;
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        return path;
    }
    return "/tmp/ke-vorta-" + std::to_string(::geteuid());
}

RuntimeDirectory find_runtime_directory(bool create) {
    RuntimeDirectory result;
    const std::string primary = runtime_directory_name();
    std::string problem;
    switch (check(primary, create, problem)) {
        case Verdict::usable:
            result.path = primary;
            return result;
        case Verdict::missing:
            result.missing = !create;
            result.problem = problem;
            return result;
        case Verdict::refused:
            result.problem = problem;
            return result;
        case Verdict::other_owner:
            break;
    }
    // Squatted by another user: a name that no one else can take.
    const std::string home = home_directory();
    if (home.empty()) {
        result.problem = problem + ", and this user has no home directory to use instead";
        return result;
    }
    const std::string fallback = home + "/.ke-vorta-runtime";
    std::string fallback_problem;
    switch (check(fallback, create, fallback_problem)) {
        case Verdict::usable:
            result.path = fallback;
            return result;
        case Verdict::missing:
            result.missing = !create;
            [[fallthrough]];
        default:
            result.problem = problem + "; " + fallback_problem;
            return result;
    }
}

std::string directory_key(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return "";
    }
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

}  // namespace kevorta::host
