// Where the log's lines go on this host: the system log's socket, reached
// as syslog(3) reaches it but never waiting, and an append-only file.
#pragma once

#include <string>
#include <string_view>

namespace kevorta::host {

enum class SystemLogSeverity { info, warning, error };

// The system log of this host, connected at the first message and kept for
// the program's life (never closed: a line logged at the very end must
// still go out).
class SystemLog {
  public:
    SystemLog() = default;
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // Where the system log listens (/dev/log unless a test says otherwise);
    // closes the connection held.
    void set_path(std::string_view path);

    // No system log on this host (no socket at the path): found by the
    // first message and not looked for again, since a run lasts seconds.
    bool missing() const { return missing_; }

    // One message in the form syslog(3) sends, "<priority>timestamp
    // tag[pid]: text", from the user facility. A journal that is slow or
    // stuck would otherwise hold the door (and with it the BBS) in send(2),
    // so a message that does not fit at once is dropped. Nothing is
    // formatted when there is no system log.
    void send(SystemLogSeverity severity, std::string_view tag, std::string_view text);

  private:
    int connected();

    std::string path_ = "/dev/log";
    int socket_ = -1;
    bool missing_ = false;
};

// Appends `line` in one write(2) on an O_APPEND descriptor, so the lines of
// several programs never interleave. Never through a symbolic link, never
// blocking on a FIFO; a file made here holds caller data and is the
// owner's alone (0600). Returns why the file is refused (not a regular
// file, another user's, others may open it), empty when the line went out
// or the file could not be opened at all (a missing directory changes
// nothing).
std::string append_log_line(const std::string& path, const std::string& line);

// Why the log file at `path` would not be written (a link, a file of
// another user, one others may open); empty when it would, or is missing.
std::string log_file_refusal(const std::string& path);

}  // namespace kevorta::host
