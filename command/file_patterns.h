// DOS file names with wildcards, matched against host directories
// through the DOS name rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::command {

bool has_wildcards(std::string_view name);

// `*` matches any run of characters, `?` one character, letters in any case;
// a pattern ending in `.*` also matches a name without a dot (`*.*` matches
// every name).
bool wildcard_matches(std::string_view pattern, std::string_view name);

// The last component of a DOS file name (after the last `\`, `/` or
// drive colon) and what stands before it (the separator dropped unless it is
// the root).
struct SplitFileName {
    std::string directory;  // empty: the current directory
    std::string name;
};
SplitFileName split_file_name(std::string_view file_name);

struct PatternMatches {
    int dos_error = 0;               // the directory or the named file could not be found
    std::string directory;           // the host directory the names are in
    std::vector<std::string> paths;  // host paths, sorted by name; may be empty
};

// The entries a file name names: without wildcards the one entry it
// resolves to, with wildcards every entry of its directory that matches
// (files and directories alike, `.` and `..` never).
PatternMatches expand_file_pattern(std::string_view file_name);

// DOS rename with wildcards: `?` keeps the character at its place, `*` the
// rest of the name part, applied to name and extension apart
// (`*.BAK` turns `LETTER.TXT` into `LETTER.BAK`).
std::string renamed_by_pattern(std::string_view name, std::string_view pattern);

// Host path helpers.
std::string joined_path(std::string_view directory, std::string_view name);
std::string last_component(std::string_view path);
std::string parent_of(std::string_view path);
bool is_directory(const std::string& path);
// The entry of host directory `directory` named `name` in any letter case
// (exact spelling first), as a host path.
std::optional<std::string> entry_ignoring_case(const std::string& directory, std::string_view name);
bool is_regular_file(const std::string& path);

}  // namespace kevorta::command
