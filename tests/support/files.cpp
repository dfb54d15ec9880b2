/*
 * Ties test directories to object lifetimes and moves whole files in and out as bytes. read_file
 * reports failure as an empty optional; file_bytes turns that into an exception and
 * file_bytes_or_empty into an empty string. The destructors hand an error_code to the filesystem
 * calls, so a failed cleanup step does not throw out of them.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kevorta::testing {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp fills in the six X's in place, so path_ is taken from the buffer afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests make read-only files and directories; give them back their
    // permissions so that everything can go.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // fs::permissions follows links, so a link's target, perhaps outside this directory, would
        // be changed.
        if (!it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

CurrentDirectory::CurrentDirectory(const fs::path& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    // An empty file sets failbit on `bytes` here, but str() still returns "", so the result is
    // present and empty.
    bytes << stream.rdbuf();
    return bytes.str();
}

std::string file_bytes(const fs::path& path) {
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::move(*bytes);
}

std::string file_bytes_or_empty(const fs::path& path) {
    return read_file(path).value_or("");
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out write errors before the destructor would swallow them; a failed open
    // shows here too.
    if (!stream.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string directory_listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives names in no specified order.
    std::sort(names.begin(), names.end());
    std::string result;
    for (const auto& name : names) {
        result += name + "\n";
    }
    return result;
}

}  // namespace kevorta::testing
