// DOS names on this host: drives, separators, case-insensitive lookup, and
// the mapping of host failures onto DOS and run-time error numbers.
#include "runtime/host/dos_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/errors.h"
#include "runtime/host/directory_listing.h"
#include "runtime/host/environment.h"

namespace kevorta::host {
namespace {

struct Drive {
    char letter;
    std::string root;  // without a trailing slash, except "/" itself
};

bool is_separator(char byte) {
    return byte == '\\' || byte == '/';
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// KEVORTA_DRIVES, `C=/srv/dos;D=/mnt/d`; malformed entries are ignored, and
// with no usable entry at all C is the host's root.
std::vector<Drive> drive_table() {
    std::vector<Drive> drives;
    const char* setting = std::getenv("KEVORTA_DRIVES");
    std::string_view rest = setting != nullptr ? setting : "";
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.size() >= 3 && is_ascii_letter(entry[0]) && entry[1] == '=') {
            const char letter = upper_ascii(entry[0]);
            bool known = false;
            for (const auto& drive : drives) {
                known = known || drive.letter == letter;
            }
            if (!known) {
                drives.push_back({letter, without_trailing_slashes(std::string(entry.substr(2)))});
            }
        }
    }
    if (drives.empty()) {
        drives.push_back({'C', "/"});
    }
    return drives;
}

bool path_is_within(std::string_view path, std::string_view root) {
    if (root == "/") {
        return !path.empty() && path.front() == '/';
    }
    return path.substr(0, root.size()) == root &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// The mapped drive whose root holds `path` most closely, or nullptr.
const Drive* drive_holding(const std::vector<Drive>& drives, std::string_view path) {
    const Drive* best = nullptr;
    for (const auto& drive : drives) {
        if (path_is_within(path, drive.root) &&
            (best == nullptr || drive.root.size() > best->root.size())) {
            best = &drive;
        }
    }
    return best;
}

std::string joined(const std::string& directory, std::string_view name) {
    if (directory.empty()) {
        return std::string(name);
    }
    std::string path = directory;
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// How one component of a name was found in its directory.
struct Lookup {
    bool found = false;
    std::string name;   // the host's spelling when found
    int dos_error = 0;  // a failure other than "no such entry"
};

// Exact spelling first; then the entries that equal it ignoring ASCII case,
// the least in byte order when there are several, so the choice is stable.
Lookup look_up(const std::string& directory, std::string_view component) {
    Lookup result;
    struct stat status {};
    if (lstat(joined(directory, component).c_str(), &status) == 0) {
        result.found = true;
        result.name = std::string(component);
        return result;
    }
    if (errno != ENOENT) {
        result.dos_error = dos_error_for_errno(errno);
        return result;
    }
    const DirectoryListing listing =
        entries_ignoring_case(directory.empty() ? "." : directory, {component});
    if (listing.open_error != 0) {
        // A directory that may be searched but not listed: only exact names work.
        // A missing directory is a path not found.
        if (listing.open_error != EACCES) {
            result.dos_error = dos_error_for_errno(listing.open_error, PathUse::create);
        }
        return result;
    }
    if (listing.read_error != 0) {
        result.dos_error = dos_error_for_errno(listing.read_error);
        return result;
    }
    if (!listing.names.empty()) {
        result.found = true;
        result.name = listing.names.front();
    }
    return result;
}

std::string_view without_trailing_blanks(std::string_view component) {
    while (!component.empty() && component.back() == ' ') {
        component.remove_suffix(1);
    }
    return component;
}

std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t index = 0;
    while (index < path.size()) {
        while (index < path.size() && is_separator(path[index])) {
            ++index;
        }
        const std::size_t start = index;
        while (index < path.size() && !is_separator(path[index])) {
            ++index;
        }
        if (index > start) {
            components.push_back(path.substr(start, index - start));
        }
    }
    return components;
}

ResolvedPath failure(int dos_error_code) {
    ResolvedPath result;
    result.dos_error = dos_error_code;
    return result;
}

}  // namespace

ResolvedPath resolve_dos_path(std::string_view dos_name, PathUse use) {
    const std::vector<Drive> drives = drive_table();
    // DOS takes a name as a zero-terminated string: a zero byte ends it.
    std::string_view rest = dos_name.substr(0, dos_name.find('\0'));
    std::string directory;  // empty: the current directory

    const Drive* drive = nullptr;
    if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
        for (const auto& candidate : drives) {
            if (candidate.letter == upper_ascii(rest[0])) {
                drive = &candidate;
            }
        }
        if (drive == nullptr) {
            return failure(dos_error::invalid_drive);
        }
        rest.remove_prefix(2);
    }
    const bool from_root = !rest.empty() && is_separator(rest.front());
    if (drive != nullptr) {
        // One current directory for all drives: a relative name on a drive
        // is taken from the current directory when that lies on the drive.
        const std::string current = current_directory().value_or(std::string());
        if (from_root || !path_is_within(current, drive->root)) {
            directory = drive->root;
        }
    } else if (from_root && rest.front() == '/') {
        // A name that starts with a slash is a path of this host, as a sysop
        // writes it in a configuration or in COMSPEC.
        directory = "/";
    } else if (from_root) {
        const Drive* current_drive =
            drive_holding(drives, current_directory().value_or(std::string()));
        directory = current_drive != nullptr ? current_drive->root : "/";
    }

    const auto components = components_of(rest);
    for (std::size_t index = 0; index < components.size(); ++index) {
        const bool last = index + 1 == components.size();
        const std::string_view component = components[index];
        if (component == "." || component == "..") {
            directory = joined(directory, component);
            continue;
        }
        Lookup lookup = look_up(directory, component);
        const std::string_view trimmed = without_trailing_blanks(component);
        if (!lookup.found && lookup.dos_error == 0 && trimmed.size() != component.size()) {
            if (trimmed.empty()) {
                continue;  // a blank-only component names nothing
            }
            lookup = look_up(directory, trimmed);
        }
        if (lookup.dos_error != 0) {
            return failure(lookup.dos_error);
        }
        if (!lookup.found) {
            if (!last) {
                return failure(dos_error::path_not_found);
            }
            if (use == PathUse::existing) {
                return failure(dos_error::file_not_found);
            }
            // A new file is made under the name given; DOS drops trailing blanks.
            lookup.name = std::string(trimmed);
        }
        directory = joined(directory, lookup.name);
    }
    ResolvedPath result;
    result.host_path = directory.empty() ? std::string(".") : directory;
    return result;
}

std::optional<std::string> find_entry_ignoring_case(const std::string& directory,
                                                    std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    Lookup lookup = look_up(directory, name);
    if (!lookup.found) {
        return std::nullopt;
    }
    return std::move(lookup.name);
}

std::string dos_form_of_host_path(std::string_view host_path) {
    const std::vector<Drive> drives = drive_table();
    const Drive* drive = drive_holding(drives, host_path);
    if (drive == nullptr) {
        return std::string(host_path);
    }
    std::string_view inside = host_path.substr(drive->root == "/" ? 0 : drive->root.size());
    std::string dos = {drive->letter, ':', '\\'};
    for (const auto component : components_of(inside)) {
        if (dos.back() != '\\') {
            dos += '\\';
        }
        for (const char byte : component) {
            dos += upper_ascii(byte);
        }
    }
    return dos;
}

int dos_error_for_errno(int errno_value, PathUse use) {
    switch (errno_value) {
        case ENOENT:
            // Creating fails this way only when a directory on the way is missing.
            return use == PathUse::create ? dos_error::path_not_found : dos_error::file_not_found;
        case ENOTDIR:
            return dos_error::path_not_found;
        case EACCES:
        case EPERM:
        case EISDIR:
            return dos_error::access_denied;
        case EMFILE:
        case ENFILE:
            return dos_error::too_many_open_files;
        case EXDEV:
            return dos_error::not_same_device;
        case ENOMEM:
            return dos_error::insufficient_memory;
        case EROFS:
            return dos_error::write_protected;
        case EIO:
            return dos_error::general_failure;
        default:
            return dos_error::invalid_function;
    }
}

int runtime_error_for_dos_error(int dos_error_code) {
    switch (dos_error_code) {
        case 2:
        case 15:
        case 18:
            return error::file_not_found;
        case 3:
            return error::path_not_found;
        case 4:
            return error::too_many_files;
        case 5:
        case 16:
            return error::path_access_error;
        case 8:
            return error::out_of_memory;
        case 17:
            return error::rename_across_disks;
        default:
            return error::internal_error;
    }
}

int runtime_error_for_errno(int errno_value, PathUse use) {
    switch (errno_value) {
        case EROFS:
            return error::disk_write_protected;
        case ENOSPC:
        case EDQUOT:
            return error::disk_full;
        case EIO:
            return error::device_io_error;
        default:
            return runtime_error_for_dos_error(dos_error_for_errno(errno_value, use));
    }
}

}  // namespace kevorta::host
