/*
 * Makes, names and clears away the wrapper's private directories. The name carries the owner's
 * process anchor, and that is all a later run has to go by: the sweep parses it back, passes over
 * owners still alive and empties the rest. The sweep and the removal of a single directory share
 * one recursive routine that works on open descriptors, and PrivateDirectory ties that removal to
 * the lifetime of an object.
 */
#include "logon/private_node.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "runtime/log.h"

namespace kevorta::logon {

namespace {

constexpr std::string_view node_prefix = "node.";
constexpr std::string_view check_prefix = "check.";

// Hands on what follows the prefix, so "node.123.456" is parsed as "123.456". A name with neither
// prefix gives nothing, and the sweep leaves that entry alone.
std::optional<host::ProcessAnchor> owner_named_by(std::string_view name) {
    for (const std::string_view prefix : {node_prefix, check_prefix}) {
        if (name.substr(0, prefix.size()) == prefix) {
            return host::parse_process_anchor(name.substr(prefix.size()));
        }
    }
    return std::nullopt;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { (void)::closedir(directory); }
};

// Everything inside the directory open as `directory` (which it takes),
// depth first, by descriptor: a link is removed as a link, never followed.
bool empty_directory(int directory) {
    // Once fdopendir succeeds the listing owns the descriptor and closes it; when it fails the
    // descriptor is still open and has to be closed by hand.
    std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(directory));
    if (!listing) {
        (void)::close(directory);
        return false;
    }
    bool emptied = true;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status {};
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = false;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            const int inner = ::openat(::dirfd(listing.get()), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The order matters: the inner call empties the directory and closes `inner` whatever
            // happens, and only then can AT_REMOVEDIR succeed, since it takes empty directories
            // alone.
            if (inner < 0 || !empty_directory(inner) ||
                ::unlinkat(::dirfd(listing.get()), entry->d_name, AT_REMOVEDIR) != 0) {
                emptied = false;
            }
        } else if (::unlinkat(::dirfd(listing.get()), entry->d_name, 0) != 0 && errno != ENOENT) {
            // Gone already is fine: another run may be clearing the same node.
            emptied = false;
        }
    }
    return emptied;
}

}  // namespace

std::string private_name(PrivateKind kind, const host::ProcessAnchor& owner) {
    return std::string(kind == PrivateKind::node ? node_prefix : check_prefix) + owner.text();
}

bool remove_private_directory(const std::string& path) {
    const int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        // A directory that is already gone counts as removed.
        return errno == ENOENT;
    }
    const bool emptied = empty_directory(directory);
    // rmdir is tried even after a failure inside, but the result is true only when both steps went
    // well.
    return ::rmdir(path.c_str()) == 0 && emptied;
}

int remove_abandoned_private_directories(const std::string& runtime_directory) {
    std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(runtime_directory.c_str()));
    if (!listing) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::optional<host::ProcessAnchor> owner = owner_named_by(entry->d_name);
        if (!owner || host::anchor_is_alive(*owner)) {
            continue;
        }
        struct stat status {};
        // The name alone is no proof: a link, a plain file or another user's directory called
        // "node.123.456" is left as it is.
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        const int directory = ::openat(::dirfd(listing.get()), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Another run cleared it since the check above, so it is neither counted nor warned about.
        if (directory < 0 && errno == ENOENT) {
            continue;
        }
        const bool emptied = directory >= 0 && empty_directory(directory);
        // Any other failure to open leaves `emptied` false and ends in the warning; the sweep then
        // goes on with the next entry.
        if (emptied && (::unlinkat(::dirfd(listing.get()), entry->d_name, AT_REMOVEDIR) == 0 ||
                        errno == ENOENT)) {
            ++removed;
            log_event(LogLevel::info, "removed the private node " + std::string(entry->d_name) +
                                          " its wrapper left behind");
        } else {
            log_event(LogLevel::warning, "cannot remove the private node " +
                                             std::string(entry->d_name) +
                                             " its wrapper left behind in " + runtime_directory);
        }
    }
    return removed;
}

PrivateDirectory::~PrivateDirectory() {
    remove();
}

int PrivateDirectory::make(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        return errno;
    }
    // Kept only once mkdir has succeeded, so a directory that was there before is never removed by
    // the destructor.
    path_ = path;
    return 0;
}

void PrivateDirectory::remove() {
    if (path_.empty()) {
        return;
    }
    if (!remove_private_directory(path_)) {
        log_event(LogLevel::warning, "cannot remove the private node " + path_);
    }
    // Forgotten even when the removal failed, so the destructor does not try again after an
    // explicit call; what stayed is left to a later sweep.
    path_.clear();
}

}  // namespace kevorta::logon
