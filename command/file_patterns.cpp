// Wildcard matching and expansion over host directories.
#include "command/file_patterns.h"

#include <sys/stat.h>

#include <cerrno>

#include "runtime/ascii_case.h"
#include "runtime/host/directory_listing.h"
#include "runtime/host/dos_path.h"

namespace kevorta::command {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Plain glob matching with backtracking over the last `*`.
bool glob_matches(std::string_view pattern, std::string_view name) {
    // `p` and `n` walk the pattern and the name; `star` is the last `*` seen, and `star_name` is
    // where the text after its share of the name begins.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || upper_ascii(pattern[p]) == upper_ascii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // A `*` starts out standing for nothing.
            star = p++;
            star_name = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last `*` takes one more character and matching resumes behind it.
            // With `*AB` and `AAB`, `B` fails against the second `A`; the star then takes the
            // first `A`, and `AB` matches the rest.
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    // The name is used up, and a `*` left over can stand for nothing. A left-over `?` cannot, so
    // `A?` does not match `A`.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Name and extension at the last dot (a leading dot belongs to the name).
std::pair<std::string_view, std::string_view> name_and_extension(std::string_view name) {
    // `a.tar.gz` splits into `a.tar` and `gz`, while `.profile` has no extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Works by position: a `?` takes the character of `part` at its own index, and a `*` takes
// everything from its index on and ends the result. `REPORT` with `X?Z*` becomes `XEZORT`. Where
// `part` is too short, a wildcard adds nothing.
std::string renamed_part(std::string_view part, std::string_view pattern) {
    std::string result;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*') {
            if (i < part.size()) {
                result += part.substr(i);
            }
            return result;
        }
        if (pattern[i] == '?') {
            if (i < part.size()) {
                result += part[i];
            }
        } else {
            result += pattern[i];
        }
    }
    return result;
}

}  // namespace

bool has_wildcards(std::string_view name) {
    return name.find_first_of("*?") != name.npos;
}

bool wildcard_matches(std::string_view pattern, std::string_view name) {
    if (glob_matches(pattern, name)) {
        return true;
    }
    // `*.*` has to match `README` as well, as on DOS, so for a name without a dot the final `.*`
    // is cut off and `*` is tried.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos) {
        return glob_matches(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

SplitFileName split_file_name(std::string_view file_name) {
    std::size_t cut = std::string_view::npos;
    for (std::size_t i = 0; i < file_name.size(); ++i) {
        // A colon counts only as the second character, where it follows a drive letter; elsewhere
        // it is part of the name.
        if (is_separator(file_name[i]) || (i == 1 && file_name[i] == ':')) {
            cut = i;
        }
    }
    if (cut == std::string_view::npos) {
        return {"", std::string(file_name)};
    }
    SplitFileName split;
    split.name = std::string(file_name.substr(cut + 1));
    // Keep the separator of a root (`\`, `C:\`) and the colon of a drive.
    const bool root = cut == 0 || (cut == 2 && file_name[1] == ':') || file_name[cut] == ':';
    // `C:\A.TXT` gives `C:\`, `C:A.TXT` gives `C:` and `SUB\A.TXT` gives `SUB`. Without its
    // separator `C:\` would become `C:`, which means the current directory of that drive.
    split.directory = std::string(file_name.substr(0, root ? cut + 1 : cut));
    return split;
}

// A name without wildcards must exist, or an error is set. A pattern that matches nothing sets no
// error and leaves `paths` empty, so callers have to check for both.
PatternMatches expand_file_pattern(std::string_view file_name) {
    PatternMatches matches;
    const SplitFileName split = split_file_name(file_name);
    if (!has_wildcards(split.name)) {
        const host::ResolvedPath resolved =
            host::resolve_dos_path(file_name, host::PathUse::existing);
        if (resolved.dos_error != 0) {
            matches.dos_error = resolved.dos_error;
            return matches;
        }
        matches.directory = parent_of(resolved.host_path);
        matches.paths.push_back(resolved.host_path);
        return matches;
    }
    // With this default, joined_path returns the bare names, without a `./` in front.
    std::string directory = ".";
    if (!split.directory.empty()) {
        const host::ResolvedPath resolved =
            host::resolve_dos_path(split.directory, host::PathUse::existing);
        if (resolved.dos_error != 0) {
            // What was not found here is the directory, so the error is changed to the one for a
            // path.
            matches.dos_error = resolved.dos_error == host::dos_error::file_not_found
                                    ? host::dos_error::path_not_found
                                    : resolved.dos_error;
            return matches;
        }
        directory = resolved.host_path;
    }
    // The resolved path may exist and still be a plain file, as in `A.TXT\*.*`.
    if (!is_directory(directory)) {
        matches.dos_error = host::dos_error::path_not_found;
        return matches;
    }
    matches.directory = directory;
    const host::DirectoryListing listing =
        host::list_directory(directory, [&split](std::string_view name) {
            // `*` matches `.` and `..` too; if they were let through, a command would work on the
            // directory itself and its parent.
            return name != "." && name != ".." && wildcard_matches(split.name, name);
        });
    // After a read error the names read so far are not returned, so a caller does not take a
    // partial list for the whole one.
    if (listing.open_error != 0 || listing.read_error != 0) {
        matches.dos_error = host::dos_error_for_errno(listing.open_error != 0 ? listing.open_error
                                                                              : listing.read_error);
        return matches;
    }
    for (const std::string& name : listing.names) {
        matches.paths.push_back(joined_path(directory, name));
    }
    return matches;
}

std::string renamed_by_pattern(std::string_view name, std::string_view pattern) {
    const auto [pattern_name, pattern_extension] = name_and_extension(pattern);
    const auto [base, extension] = name_and_extension(name);
    std::string result = renamed_part(base, pattern_name);
    const std::string new_extension = renamed_part(extension, pattern_extension);
    // The dot is added only when there is an extension: `A.TXT` becomes `A.BAK` with `*.BAK`, but
    // just `A` with `*`.
    if (!new_extension.empty()) {
        result += '.';
        result += new_extension;
    }
    return result;
}

std::string joined_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path == ".") {
        return std::string(name);
    }
    // The root already ends in a slash, and a second one would give `//name`.
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::string last_component(std::string_view path) {
    // Trailing slashes are dropped, but a lone `/` stays: `/a/b/` gives `b`, and `/` gives an
    // empty string.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    // For `/a` the part before the slash is empty, so the root has to be named outright.
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined counts as no directory.
bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> entry_ignoring_case(const std::string& directory,
                                               std::string_view name) {
    const std::string exact = joined_path(directory, name);
    struct stat status {};
    // The exact spelling wins over others and saves reading the directory. lstat does not follow
    // links, so a link whose target is gone is still found.
    if (::lstat(exact.c_str(), &status) == 0) {
        return exact;
    }
    // An unreadable directory holds no such entry; a read error ends the
    // listing like its end does.
    const host::DirectoryListing listing = host::entries_ignoring_case(directory, {name});
    if (listing.open_error != 0 || listing.names.empty()) {
        return std::nullopt;
    }
    // Where several entries differ only in case, the first one listed is taken.
    return joined_path(directory, listing.names.front());
}

// Devices, pipes and directories are not regular files; a link to a regular file is.
bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace kevorta::command
