// Program lookup: the current directory, PATH, then the bundled speech
// package.
#include "command/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "command/file_patterns.h"
#include "command/program_trust.h"
#include "runtime/ascii_case.h"
#include "runtime/host/bundled_programs.h"
#include "runtime/host/directory_listing.h"
#include "runtime/host/dos_path.h"
#include "runtime/log.h"

namespace kevorta::command {

namespace {

// An executable regular file that nobody but the user or root can have put
// there; any other candidate is passed over, and one that would have run is
// logged with the reason, so a sysop can see why the next one was taken.
bool is_executable_file(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(path.c_str(), X_OK) != 0) {
        return false;
    }
    const ProgramTrust trust = program_trust(path);
    if (!trust.trusted) {
        log_event(LogLevel::warning, "not starting " + path + ": " + trust.reason);
    }
    return trust.trusted;
}

bool has_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0;
}

// The names a command name may be stored under, in the order tried.
std::vector<std::string> candidate_names(std::string_view name) {
    std::vector<std::string> names{std::string(name)};
    if (!has_extension(name)) {
        names.push_back(std::string(name) + ".COM");
        names.push_back(std::string(name) + ".EXE");
    }
    return names;
}

std::optional<std::string> find_exactly(const std::string& directory,
                                        const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        const std::string path = joined_path(directory, candidate);
        if (is_executable_file(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_ignoring_case(const std::string& directory,
                                              const std::vector<std::string>& candidates) {
    // An unreadable directory holds no program for us; a read error ends the
    // listing like its end does.
    const host::DirectoryListing entries = host::entries_ignoring_case(
        directory, std::vector<std::string_view>(candidates.begin(), candidates.end()));
    for (const std::string& candidate : candidates) {
        for (const std::string& entry : entries.names) {
            if (equal_ignoring_case(entry, candidate)) {
                const std::string path = joined_path(directory, entry);
                if (is_executable_file(path)) {
                    return path;
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == text.npos ? text.npos : end - start));
        if (end == text.npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool names_a_drive(std::string_view entry) {
    return entry.size() >= 2 && entry[1] == ':' && is_ascii_letter(entry[0]);
}

}  // namespace

std::vector<std::string> search_directories(const std::optional<std::string>& path_variable,
                                            const std::string& own_directory) {
    std::vector<std::string> directories;
    if (path_variable) {
        const std::string& path = *path_variable;
        if (path.find(';') != std::string::npos || names_a_drive(path)) {
            for (const std::string& entry : split(path, ';')) {
                if (entry.find_first_not_of(' ') == std::string::npos) {
                    continue;
                }
                const host::ResolvedPath resolved =
                    host::resolve_dos_path(entry, host::PathUse::existing);
                if (resolved.dos_error == 0) {
                    directories.push_back(resolved.host_path);
                }
            }
        } else {
            for (const std::string& entry : split(path, ':')) {
                if (!entry.empty()) {
                    directories.push_back(entry);
                }
            }
        }
    }
    if (!own_directory.empty()) {
        for (const std::string& directory : host::speech_package_directories(own_directory)) {
            directories.push_back(directory);
        }
    }
    return directories;
}

namespace {

std::optional<std::string> search(std::string_view name,
                                  const std::vector<std::string>& directories) {
    if (name.empty()) {
        return std::nullopt;
    }
    const std::vector<std::string> candidates = candidate_names(name);
    if (name.find_first_of("\\/:") != std::string_view::npos) {
        for (const std::string& candidate : candidates) {
            const host::ResolvedPath resolved =
                host::resolve_dos_path(candidate, host::PathUse::existing);
            if (resolved.dos_error == 0 && is_executable_file(resolved.host_path)) {
                return resolved.host_path;
            }
        }
        return std::nullopt;
    }
    if (auto found = find_exactly(".", candidates)) {
        return found;
    }
    if (auto found = find_ignoring_case(".", candidates)) {
        return found;
    }
    // Exact spellings everywhere first, so READ finds the speech package's
    // READ rather than a `read` that happens to stand earlier on PATH.
    for (const std::string& directory : directories) {
        if (auto found = find_exactly(directory, candidates)) {
            return found;
        }
    }
    for (const std::string& directory : directories) {
        if (auto found = find_ignoring_case(directory, candidates)) {
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_program(std::string_view name,
                                        const std::vector<std::string>& directories) {
    std::optional<std::string> found = search(name, directories);
    // A relative path would be searched for again by some exec calls.
    if (found && found->front() != '/' && found->rfind("./", 0) != 0) {
        *found = "./" + *found;
    }
    return found;
}

}  // namespace kevorta::command
