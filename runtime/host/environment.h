// The program's environment as a command processor's caller sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::host {

// The value of the first entry, in order, whose name is exactly `name` (same
// case) followed by "=" or a blank: the rest of that entry after that
// character, leading spaces skipped. `environment` ends with a null pointer.
std::optional<std::string> find_environment_value(const char* const* environment,
                                                  std::string_view name);

// A copy of `environment` for a child, with `name`=`value` in place of any
// entry of that name (so a child started from a child gets our value).
std::vector<std::string> environment_with(const char* const* environment, std::string_view name,
                                          std::string_view value);

// A copy of `environment` without the entries named `name`.
std::vector<std::string> environment_without(const char* const* environment, std::string_view name);

// This process's own environment.
const char* const* process_environment();

// The current directory as a host path, of any length; nothing (errno set)
// when it cannot be told, as when it has been removed.
std::optional<std::string> current_directory();

}  // namespace kevorta::host
