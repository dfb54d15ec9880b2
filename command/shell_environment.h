// The environment kvcommand keeps, changes with SET and PATH, and hands to
// the programs it starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::command {

// The variable through which our caller learns our final directory: ours
// alone, never passed on.
inline constexpr std::string_view directory_report_variable = "KEVORTA_CWD_FILE";

class ShellEnvironment {
  public:
    // A copy of `environment` (ends with a null pointer) without the
    // directory-report variable.
    explicit ShellEnvironment(const char* const* environment);

    // The value of `name`, exact letter case.
    std::optional<std::string> value(std::string_view name) const;
    // Sets `name` (replacing an entry of that name), or removes it for an
    // empty value, as DOS SET does.
    void set(std::string_view name, std::string_view value);

    // NAME=value entries in order, as a child gets them.
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    std::vector<std::string> entries_;
};

}  // namespace kevorta::command
