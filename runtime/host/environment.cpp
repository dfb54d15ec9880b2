// Scanning and copying the environment.
#include "runtime/host/environment.h"

#include <unistd.h>

#include <cerrno>

namespace kevorta::host {

// Walks null-terminated arrays of C strings and hands back owned strings, so results outlive later
// changes to the source array. Replacing a variable is built on removal: the filtered copy is made
// first, then one new entry is appended. The working directory is fetched separately, through a
// growing buffer.
std::optional<std::string> find_environment_value(const char* const* environment,
                                                  std::string_view name) {
    if (environment == nullptr) {
        return std::nullopt;
    }
    for (const char* const* entry = environment; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The length test must come first: it guarantees that text[name.size()] exists. With name
        // PATH, PATHEXT=x passes here but is rejected below because E follows the prefix.
        if (text.size() <= name.size() || text.substr(0, name.size()) != name) {
            continue;
        }
        const char after_name = text[name.size()];
        if (after_name != '=' && after_name != ' ') {
            continue;
        }
        std::string_view value = text.substr(name.size() + 1);
        // An entry with nothing but spaces after the separator yields an empty string, distinct
        // from the nullopt of a missing name.
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        return std::string(value);
    }
    return std::nullopt;
}

std::vector<std::string> environment_without(const char* const* environment,
                                             std::string_view name) {
    std::vector<std::string> copy;
    if (environment != nullptr) {
        for (const char* const* entry = environment; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (text.size() > name.size() && text.substr(0, name.size()) == name &&
                text[name.size()] == '=') {
                continue;
            }
            copy.emplace_back(text);
        }
    }
    return copy;
}

std::vector<std::string> environment_with(const char* const* environment, std::string_view name,
                                          std::string_view value) {
    // Every duplicate NAME= entry goes, not just the first.
    std::vector<std::string> copy = environment_without(environment, name);
    std::string added(name);
    added += '=';
    added += value;
    copy.push_back(std::move(added));
    return copy;
}

const char* const* process_environment() {
    return environ;
}

std::optional<std::string> current_directory() {
    std::vector<char> buffer(4096);
    // ERANGE means the path did not fit, so the size doubles, 4096 to 8192 and so on.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace kevorta::host
