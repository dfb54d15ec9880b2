// The walk behind program_trust: component by component from the root, with
// lstat only, so every directory that was passed on the way is judged, the
// ones a symlink leads through included.
#include "command/program_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>

#include "runtime/host/environment.h"

namespace kevorta::command {

namespace {

constexpr int most_links_followed = 40;  // as the kernel's own limit

// Puts the parts of path ahead of what is already pending, in their written order. Empty parts and
// "." are dropped, but ".." is kept because it can only be resolved once the links before it have
// been followed. With "x" pending, "a//./b" leaves a, b, x.
void push_components_front(std::deque<std::string>& pending, std::string_view path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

// Cutting the text is enough, because the walk only ever stores real directories in its position,
// never a symlink. "/usr/bin" gives "/usr", and both "/usr" and "/" give "/".
std::string parent_directory(const std::string& directory) {
    const std::size_t slash = directory.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

std::string inside(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

ProgramTrust refused(std::string reason) {
    return ProgramTrust{false, std::move(reason)};
}

bool others_may_write(const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string owner_text(const struct stat& status) {
    return "uid " + std::to_string(status.st_uid);
}

}  // namespace

ProgramTrust program_trust(const std::string& path) {
    const uid_t user = ::geteuid();
    const auto trusted_owner = [user](const struct stat& status) {
        return status.st_uid == user || status.st_uid == 0;
    };
    // The names still to be walked. Together with directory, the link-free path reached so far, it
    // is the whole state of the walk: each round takes one name off the front, and a symlink puts
    // new ones there.
    std::deque<std::string> pending;
    if (path.empty() || path.front() != '/') {
        const std::optional<std::string> working = host::current_directory();
        if (!working) {
            return refused(std::string("the current directory cannot be told: ") +
                           std::strerror(errno));
        }
        // The later push ends up in front, so the relative path goes in first. In "/home/u", the
        // path "bin/x" becomes home, u, bin, x.
        push_components_front(pending, path);
        push_components_front(pending, *working);
    } else {
        push_components_front(pending, path);
    }
    std::string directory = "/";
    int links_followed = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        // Nothing is checked on the way up; the directory arrived at is judged when the next
        // ordinary name is looked up in it.
        if (name == "..") {
            directory = parent_directory(directory);
            continue;
        }
        struct stat directory_status {};
        if (::lstat(directory.c_str(), &directory_status) != 0) {
            return refused(directory + ": " + std::strerror(errno));
        }
        if (!trusted_owner(directory_status)) {
            return refused("its directory " + directory + " belongs to " +
                           owner_text(directory_status));
        }
        // Past the next test, shared means writable by others but sticky: mode 1777 goes on, while
        // 0777 and 0775 are refused. The sticky bit keeps other users from removing or renaming
        // entries they don't own, so from here on the owner of the entry decides.
        const bool shared = others_may_write(directory_status);
        if (shared && (directory_status.st_mode & S_ISVTX) == 0) {
            return refused("others can write to its directory " + directory);
        }
        const std::string entry = inside(directory, name);
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0) {
            return refused(entry + ": " + std::strerror(errno));
        }
        if (S_ISLNK(status.st_mode)) {
            // Stricter than for a directory: a link owned by root is refused here as well, unless
            // the user is root.
            if (shared && status.st_uid != user) {
                return refused("the link " + entry + " in the shared directory " + directory +
                               " belongs to " + owner_text(status));
            }
            // Counted over the whole walk, so two links that name each other end it too: 40 are
            // followed and the 41st is refused.
            if (++links_followed > most_links_followed) {
                return refused("too many symlinks on the way to " + path);
            }
            std::string target(4096, '\0');
            const ssize_t length = ::readlink(entry.c_str(), target.data(), target.size());
            // readlink cuts a long target without an error, so a result that fills the buffer may
            // be incomplete. The longest target accepted is 4095 bytes.
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                return refused("the link " + entry + " cannot be read");
            }
            target.resize(static_cast<std::size_t>(length));
            // The target is walked before the rest of the path. A link in "/a" to "../c" with "d"
            // still pending leaves "..", c, d, taken from "/a", since directory has not moved; an
            // absolute target restarts at the root.
            push_components_front(pending, target);
            if (target.front() == '/') {
                directory = "/";
            }
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            if (shared && !trusted_owner(status)) {
                return refused("the directory " + entry + " in the shared directory " + directory +
                               " belongs to " + owner_text(status));
            }
            // Only the move happens here; the new directory's own owner and write bits are judged
            // in the next round, before anything is looked up in it.
            directory = entry;
            if (pending.empty()) {
                return refused(entry + " is a directory");
            }
            continue;
        }
        if (!pending.empty()) {
            return refused(entry + " is not a directory");
        }
        if (!S_ISREG(status.st_mode)) {
            return refused(entry + " is not a regular file");
        }
        if (!trusted_owner(status)) {
            return refused(entry + " belongs to " + owner_text(status));
        }
        if (others_may_write(status)) {
            return refused("group or others can write to " + entry);
        }
        if (shared && (status.st_uid != user || status.st_nlink != 1)) {
            return refused(entry + " lies in the shared directory " + directory +
                           (status.st_uid != user ? " and is not the user's own"
                                                  : " and has more than one link"));
        }
        return ProgramTrust{true, {}};
    }
    // Reached when the names run out without ending on an entry, as for "/" or "/usr/..".
    return refused(path + " names a directory");
}

}  // namespace kevorta::command
