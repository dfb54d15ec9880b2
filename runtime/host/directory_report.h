// The file through which a command processor tells us the current directory
// it ended in (one current directory shared by every program, as on DOS).
#pragma once

#include <optional>
#include <string>

namespace kevorta::host {

// The environment variable that names the file to a child.
inline constexpr const char* directory_report_variable = "KEVORTA_CWD_FILE";

// A private, empty file (mode 0600) in the user's runtime directory, removed
// again when the object goes. It is locked while it lives, so that the files
// of a program that was killed are told apart and swept away by the next one.
// One serves every command of a run: it is emptied before each.
class DirectoryReportFile {
  public:
    // `errno_value` is set when the file cannot be made; `path()` is empty then.
    explicit DirectoryReportFile(int& errno_value);
    ~DirectoryReportFile();
    DirectoryReportFile(const DirectoryReportFile&) = delete;
    DirectoryReportFile& operator=(const DirectoryReportFile&) = delete;

    const std::string& path() const { return path_; }

    // Marks the file as holding no report for the next command (a NUL at
    // its start), so that one that reports nothing is not taken to have
    // reported what the one before did. A command processor writes its
    // report over the mark, or empties the file first. False when the file
    // cannot be marked (it is then no use).
    bool clear();

    // The directory written into the file, up to a NUL and without the
    // line end that may follow it; nothing when the file was left empty or
    // marked.
    std::optional<std::string> reported_directory() const;

  private:
    std::string path_;
    int descriptor_ = -1;  // holds the lock
    // Whether the file held anything when last looked at; nothing when
    // that is not known. Made empty, it holds nothing.
    mutable std::optional<bool> held_bytes_ = false;
};

// Removes report files whose program has ended (their lock is free).
void sweep_stale_report_files(const std::string& runtime_directory);

// Makes the reported directory our current directory. A host path is taken
// as it is, anything else as a DOS name. False when it cannot be entered;
// the current directory is then left as it was.
bool adopt_reported_directory(const std::string& directory);

}  // namespace kevorta::host
