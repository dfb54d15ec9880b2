// Finding the program a command name stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::command {

// Host directories to search after the current directory: the PATH entries,
// then the bundled speech package beside kvcommand (`<own>/speech`, then
// `<own>/../lib/ke-vorta/speech`). A PATH with `;` or a drive letter is a DOS
// list whose entries go through the DOS name rules; otherwise it is the
// host's `:` list. Empty entries are skipped.
std::vector<std::string> search_directories(const std::optional<std::string>& path_variable,
                                            const std::string& own_directory);

// The host path of the program `name` stands for, or nothing. A name with a
// drive or a `\` or `/` is resolved as a DOS name and not searched. Otherwise
// the current directory is tried first, every way, and then `directories`:
// first each for the name exactly as written, then each ignoring letter case.
// A name without an extension also finds `name.COM` and `name.EXE`. Only
// executable regular files count, and only those `program_trust` finds
// trusted: one that another user may have planted or changed is skipped
// (and logged), so the search goes on to the next place.
std::optional<std::string> find_program(std::string_view name,
                                        const std::vector<std::string>& directories);

}  // namespace kevorta::command
