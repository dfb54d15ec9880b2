#include "runtime/host/runtime_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/host/process.h"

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

// The system's own getent, which only root can have put there.
std::string trusted_getent() {
    for (const char* path : {"/usr/bin/getent", "/bin/getent"}) {
        struct stat status {};
        if (::stat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
            (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            return path;
        }
    }
    return "";
}

// The home field of this user's password entry, "name:x:uid:gid:gecos:home:shell".
std::string home_field(std::string_view entry) {
    if (const std::size_t end = entry.find('\n'); end != std::string_view::npos) {
        entry = entry.substr(0, end);
    }
    std::string_view fields[7];
    std::size_t count = 0;
    while (count < 7) {
        const std::size_t colon = entry.find(':');
        fields[count++] = entry.substr(0, colon);
        if (colon == std::string_view::npos) {
            break;
        }
        entry.remove_prefix(colon + 1);
    }
    return count == 7 ? std::string(fields[5]) : std::string();
}

// The user's home from the password database. The lookup goes through
// getent, a program of the system's own C library: accounts may come from
// LDAP or sssd through NSS modules, which the door and REMOVE, linked
// statically, must not load themselves (a module of another C library
// version fails, or worse). Bounded, since a directory server may hang;
// only needed when another user has taken the usual name.
std::string password_database_home() {
    const std::string getent = trusted_getent();
    if (getent.empty()) {
        return "";
    }
    int pipe_error = 0;
    OutputPipe output = make_output_pipe(pipe_error);
    const UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!output.read_end.valid() || !nothing.valid()) {
        return "";
    }
    ChildSetup setup;
    setup.program = getent;
    setup.arguments = {getent, "passwd", std::to_string(::geteuid())};
    setup.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    setup.input = nothing.get();
    setup.output = output.write_end.get();
    setup.error_output = nothing.get();
    setup.own_process_group = true;
    const StartedChild child = start_child(setup);
    output.write_end.reset();
    if (child.process < 0) {
        return "";
    }
    std::string entry;
    bool timed_out = false;
    const int status = wait_for_child_until(
        child.process, output.read_end.get(),
        [&entry](std::string_view piece) {
            if (entry.size() < 65536) {
                entry.append(piece);
            }
        },
        std::chrono::steady_clock::now() + std::chrono::seconds(10),
        std::chrono::milliseconds(1000), timed_out);
    return status == 0 && !timed_out ? home_field(entry) : std::string();
}

std::string home_directory() {
    const std::string home = password_database_home();
    if (home.empty() || home[0] != '/') {
        return "";
    }
    struct stat status {};
    if (::stat(home.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return "";  // /nonexistent, or a home that is not really ours
    }
    return home;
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
