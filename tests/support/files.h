// Files for tests: a private temporary directory, the current directory
// changed for a while, whole-file reads and writes, and a directory's names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kevorta::testing {

// A private directory under the system's temporary directory, removed with
// everything in it (permissions restored first) when the object goes.
class TemporaryDirectory {
  public:
    explicit TemporaryDirectory(std::string_view prefix = "ke-vorta-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path as a string, for building names with +.
    std::string string() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// Makes `directory` the current directory while it lives; the one before
// comes back when it goes.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::filesystem::path& directory);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

// The whole content of a file as bytes; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The same, but a file that cannot be read throws std::runtime_error.
std::string file_bytes(const std::filesystem::path& path);
// The same, but a file that cannot be read (or is not there yet) reads as
// empty.
std::string file_bytes_or_empty(const std::filesystem::path& path);
// Replaces the file's content with `bytes`; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The names in a directory, dot files included, sorted, one per line.
std::string directory_listing(const std::filesystem::path& directory);

}  // namespace kevorta::testing
