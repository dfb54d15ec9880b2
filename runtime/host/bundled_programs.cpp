/*
 * Finds the running program's directory through the /proc/self/exe link, and the speech package
 * near a directory the caller hands in. A failure travels on as an empty value: an unreadable link
 * gives an empty path, that an empty parent, and that an empty list of candidates, so the search
 * ends with an empty string.
 */
#include "runtime/host/bundled_programs.h"

#include <unistd.h>

namespace kevorta::host {

namespace {

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // For "/prog" the slash is at 0, and substr(0, 0) would give the empty string that stands for
    // "not known" here.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

std::string own_executable_path() {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a count that fills the buffer may be a
    // truncated path.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

std::string own_executable_directory() {
    return parent_of(own_executable_path());
}

std::vector<std::string> speech_package_directories(const std::string& own_directory) {
    if (own_directory.empty()) {
        return {};
    }
    return {joined(own_directory, "speech"), joined(own_directory, "../lib/ke-vorta/speech")};
}

std::string find_speech_package(const std::string& own_directory) {
    for (const std::string& directory : speech_package_directories(own_directory)) {
        if (::access(joined(directory, "SBTALKER").c_str(), X_OK) == 0) {
            return directory;
        }
    }
    return {};
}

}  // namespace kevorta::host
