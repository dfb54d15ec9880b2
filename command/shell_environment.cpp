// The environment as a list of NAME=value entries.
#include "command/shell_environment.h"

#include <algorithm>

namespace kevorta::command {

namespace {

// The size test guarantees that a character follows the name. "PATH" matches "PATH=/bin" but
// neither "PATHEXT=.COM" nor a bare "PATH".
bool entry_has_name(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
           entry[name.size()] == '=';
}

}  // namespace

ShellEnvironment::ShellEnvironment(const char* const* environment) {
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (!entry_has_name(*entry, directory_report_variable)) {
            entries_.emplace_back(*entry);
        }
    }
}

// The first match wins. An inherited "NAME=" gives an empty string, which differs from no value at
// all.
std::optional<std::string> ShellEnvironment::value(std::string_view name) const {
    for (const std::string& entry : entries_) {
        if (entry_has_name(entry, name)) {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// Every entry of the name goes, inherited duplicates included, so no old value can reappear. The
// new entry is placed last.
void ShellEnvironment::set(std::string_view name, std::string_view value) {
    std::erase_if(entries_, [&](const std::string& entry) { return entry_has_name(entry, name); });
    if (!value.empty()) {
        std::string entry(name);
        entry += '=';
        entry += value;
        entries_.push_back(std::move(entry));
    }
}

}  // namespace kevorta::command
