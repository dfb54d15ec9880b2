// The file through which a command processor tells us the current directory
// it ended in (one current directory shared by every program, as on DOS).
#pragma once

#include <optional>
#include <string>

namespace kevorta::host {

// The environment variable that names the file to a child.
inline constexpr const char* directory_report_variable = "KEVORTA_CWD_FILE";

// A private, empty temporary file (mode 0600, in TMPDIR or /tmp), removed
// again when the object goes.
class DirectoryReportFile {
  public:
    // `errno_value` is set when the file cannot be made; `path()` is empty then.
    explicit DirectoryReportFile(int& errno_value);
    ~DirectoryReportFile();
    DirectoryReportFile(const DirectoryReportFile&) = delete;
    DirectoryReportFile& operator=(const DirectoryReportFile&) = delete;

    const std::string& path() const { return path_; }

    // The directory written into the file, without the line end that may
    // follow it; nothing when the file was left empty.
    std::optional<std::string> reported_directory() const;

  private:
    std::string path_;
};

// Makes the reported directory our current directory. A host path is taken
// as it is, anything else as a DOS name. False when it cannot be entered;
// the current directory is then left as it was.
bool adopt_reported_directory(const std::string& directory);

}  // namespace kevorta::host
