// A stand-in command processor for the door's tests. Every start appends one
// record to the log named by KVTEST_LOG (one write, so records of programs
// running at once never mix): how it was started, where, with what it
// inherited, and for READ the FINAL.TXT it would read. It then does the
// little of MOVE, CD and DEL that the door's commands need.
//
// Settings (environment):
//   KVTEST_LOG               the log file (required)
//   KVTEST_NO_CWD_REPORT     set: CD does not write KEVORTA_CWD_FILE
//   KVTEST_READ_PAUSE_MS     READ sleeps this long after reading FINAL.TXT
//   KVTEST_OUTPUT_COMMAND    the command text that writes KVTEST_OUTPUT to
//                            standard output and KVTEST_ERROR_OUTPUT to error
//   KVTEST_BREAK_COMMAND     after this command text, KVTEST_BREAK_PATH is removed
//   KVTEST_SIGNAL_COMMAND    this command text sends SIGINT and SIGQUIT to the parent
//   KVTEST_RESIDENT          set: SBTALKER leaves a resident program behind that
//                            holds the output open until REMOVE ends it
//   KVTEST_RESIDENT_LATE_OUTPUT  with KVTEST_RESIDENT: READ has the resident
//                            program write this to its output, long after
//                            SBTALKER ended, and waits until it has
//   KVTEST_HOLD_COMMAND      this command text waits (at most 120 s) for the
//                            file KVTEST_RELEASE_FILE to appear, after its output
//   KVTEST_INTERACTIVE_OUTPUT  written to standard output when started
//                            without a command (as an interactive shell)
//   KVTEST_EXIT_STATUS       the exit status (default 0)
//   KVTEST_FAIL_COMMANDS     command texts, separated by '|', that exit with 1
//                            (after doing their work) whatever KVTEST_EXIT_STATUS says
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/host/directory_listing.h"

namespace {

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool environment_set(const char* name) {
    return std::getenv(name) != nullptr;
}

std::string counted(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + bytes;
}

std::optional<std::string> read_whole(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(file, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(count));
    }
    close(file);
    return content;
}

bool write_whole(const std::string& path, const std::string& bytes, int flags) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (file < 0) {
        return false;
    }
    const bool written =
        write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(file);
    return written;
}

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The entry of `directory` whose name matches `name` ignoring case.
std::optional<std::string> find_ignoring_case(const std::string& directory,
                                              const std::string& name) {
    const kevorta::host::DirectoryListing listing =
        kevorta::host::entries_ignoring_case(directory, {name});
    if (listing.names.empty()) {
        return std::nullopt;
    }
    return listing.names.front();
}
std::string current_directory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "?";
}

std::string descriptor_kind(int descriptor) {
    struct stat input {};
    if (fstat(descriptor, &input) != 0) {
        return "closed";
    }
    struct stat null_device {};
    if (S_ISCHR(input.st_mode) && stat("/dev/null", &null_device) == 0 &&
        input.st_rdev == null_device.st_rdev) {
        return "null";
    }
    if (isatty(descriptor)) {
        return "terminal";
    }
    if (S_ISFIFO(input.st_mode)) {
        return "pipe";
    }
    return "other";
}

std::string open_descriptors() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return "?";
    }
    std::vector<int> descriptors;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != dirfd(listing)) {
            descriptors.push_back(descriptor);
        }
    }
    closedir(listing);
    std::sort(descriptors.begin(), descriptors.end());
    std::string list;
    for (const int descriptor : descriptors) {
        list += (list.empty() ? "" : ",") + std::to_string(descriptor);
    }
    return list;
}

std::string resident_pid_file() {
    return current_directory() + "/RESIDENT.PID";
}

// Stays behind like a resident driver: holds our output open, ends when
// REMOVE says so (or after a minute, so a door that waits for the output's
// end is slow rather than stuck).
volatile sig_atomic_t late_output_asked = 0;

std::string late_output_written_file() {
    return current_directory() + "/RESIDENT.WROTE";
}

void leave_resident_program() {
    // READ's request may come before the child has set its handler up, or
    // between two waits: blocked until the child waits for it, it is kept
    // pending instead of killing the child or being missed.
    sigset_t request;
    sigset_t before;
    sigemptyset(&request);
    sigaddset(&request, SIGUSR1);
    sigprocmask(SIG_BLOCK, &request, &before);
    const pid_t resident = fork();
    if (resident != 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (resident > 0) {
            write_whole(resident_pid_file(), std::to_string(resident), O_TRUNC);
        }
        return;
    }
    setsid();
    const std::string late_output = environment_value("KVTEST_RESIDENT_LATE_OUTPUT");
    const std::string written = late_output_written_file();
    signal(SIGUSR1, [](int) { late_output_asked = 1; });
    alarm(60);
    sigset_t waiting = before;
    sigdelset(&waiting, SIGUSR1);
    for (;;) {
        sigsuspend(&waiting);
        if (late_output_asked != 0) {
            late_output_asked = 0;
            if (write(1, late_output.data(), late_output.size()) >= 0) {
                write_whole(written, "written", O_TRUNC);
            }
        }
    }
}

// READ's part: the resident program writes its late output now; READ waits
// for its word that it has (a minute at most, far past any real need).
void ask_resident_for_late_output() {
    const std::optional<std::string> pid_text = read_whole(resident_pid_file());
    if (!pid_text || kill(static_cast<pid_t>(std::atol(pid_text->c_str())), SIGUSR1) != 0) {
        return;
    }
    for (int waited = 0; waited < 6000 && access(late_output_written_file().c_str(), F_OK) != 0;
         ++waited) {
        usleep(10000);
    }
    unlink(late_output_written_file().c_str());
}

std::string resident_state() {
    const std::optional<std::string> pid_text = read_whole(resident_pid_file());
    if (!pid_text) {
        return "none";
    }
    const pid_t resident = static_cast<pid_t>(std::atol(pid_text->c_str()));
    const bool alive = resident > 0 && kill(resident, 0) == 0;
    if (alive) {
        kill(resident, SIGTERM);
    }
    unlink(resident_pid_file().c_str());
    return alive ? "alive" : "gone";
}

// A target as a host directory: a drive letter through KEVORTA_DRIVES (the
// test's own map), backslashes as separators. An empty target or an unmapped
// drive names none, so a move never lands outside the test's directories
// ("Move Final.txt " would otherwise be a rename into /).
std::optional<std::string> host_directory(const std::string& target) {
    std::string path = without_trailing_blanks(target);
    if (path.empty()) {
        return std::nullopt;
    }
    if (path.size() >= 2 && path[1] == ':') {
        const std::string drives = environment_value("KEVORTA_DRIVES");
        const std::string letter = kevorta::upper_ascii(path.substr(0, 1));
        std::optional<std::string> root;
        std::size_t start = 0;
        while (start <= drives.size()) {
            const std::size_t end = std::min(drives.find(';', start), drives.size());
            const std::string entry = drives.substr(start, end - start);
            if (entry.size() > 2 && kevorta::upper_ascii(entry.substr(0, 1)) == letter &&
                entry[1] == '=') {
                root = entry.substr(2);
            }
            start = end + 1;
        }
        if (!root) {
            return std::nullopt;
        }
        path = *root + "/" + path.substr(2);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void move_final_text(const std::string& target) {
    const std::optional<std::string> source = find_ignoring_case(".", "FINAL.TXT");
    const std::optional<std::string> directory = host_directory(target);
    if (source && directory) {
        rename(source->c_str(), (*directory + "/FINAL.TXT").c_str());
    }
}

void change_directory(const std::string& target) {
    if (chdir(without_trailing_blanks(target).c_str()) != 0) {
        return;
    }
    const char* report = std::getenv("KEVORTA_CWD_FILE");
    if (report != nullptr && !environment_set("KVTEST_NO_CWD_REPORT")) {
        write_whole(report, current_directory() + "\n", O_TRUNC);
    }
}

void delete_file(const std::string& name) {
    if (const std::optional<std::string> found = find_ignoring_case(".", name)) {
        unlink(found->c_str());
    }
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
    return kevorta::upper_ascii(text.substr(0, prefix.size())) == kevorta::upper_ascii(prefix);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string log = environment_value("KVTEST_LOG");
    const std::string command = argc == 3 && std::string(argv[1]) == "/C" ? argv[2] : "";
    const bool is_read = command == "READ<FINAL.TXT";
    const bool is_remove = command == "REMOVE";

    std::string record = "call\n";
    record += "ppid " + std::to_string(getppid()) + "\n";
    record += "cwd " + counted(current_directory()) + "\n";
    record += "stdin " + descriptor_kind(0) + "\n";
    record += "stdout " + descriptor_kind(1) + "\n";
    record += "fds " + open_descriptors() + "\n";
    record += "report " + std::string(environment_set("KEVORTA_CWD_FILE") ? "yes" : "no") + "\n";
    record += "report-file " + counted(environment_value("KEVORTA_CWD_FILE")) + "\n";
    for (int index = 0; index < argc; ++index) {
        record += "arg " + counted(argv[index]) + "\n";
    }
    if (is_read) {
        const std::optional<std::string> final_text = read_whole("FINAL.TXT");
        record += final_text ? "final " + counted(*final_text) + "\n" : "final none\n";
    }
    if (is_remove) {
        record += "resident " + resident_state() + "\n";
    }
    record += "end\n";
    if (!log.empty() && !write_whole(log, record, O_APPEND)) {
        return 99;
    }

    if (argc == 1) {
        const std::string output = environment_value("KVTEST_INTERACTIVE_OUTPUT");
        if (write(1, output.data(), output.size()) < 0) {
            return 98;
        }
    }
    if (!command.empty() && command == environment_value("KVTEST_OUTPUT_COMMAND")) {
        const std::string output = environment_value("KVTEST_OUTPUT");
        const std::string error_output = environment_value("KVTEST_ERROR_OUTPUT");
        if (write(1, output.data(), output.size()) < 0 ||
            write(2, error_output.data(), error_output.size()) < 0) {
            return 98;
        }
    }
    if (!command.empty() && command == environment_value("KVTEST_HOLD_COMMAND")) {
        const std::string release = environment_value("KVTEST_RELEASE_FILE");
        for (int waited = 0; waited < 12000 && access(release.c_str(), F_OK) != 0; ++waited) {
            usleep(10000);
        }
    }
    if (!command.empty() && command == environment_value("KVTEST_SIGNAL_COMMAND")) {
        kill(getppid(), SIGINT);
        kill(getppid(), SIGQUIT);
    }

    if (starts_with_ignoring_case(command, "Move Final.txt ")) {
        move_final_text(command.substr(15));
    } else if (starts_with_ignoring_case(command, "CD ")) {
        change_directory(command.substr(3));
    } else if (starts_with_ignoring_case(command, "DEL ")) {
        delete_file(command.substr(4));
    } else if (command == "SBTALKER/DBLASTER" && environment_set("KVTEST_RESIDENT")) {
        leave_resident_program();
    } else if (is_read) {
        if (environment_set("KVTEST_RESIDENT_LATE_OUTPUT")) {
            ask_resident_for_late_output();
        }
        const int pause_ms = std::atoi(environment_value("KVTEST_READ_PAUSE_MS").c_str());
        if (pause_ms > 0) {
            usleep(static_cast<useconds_t>(pause_ms) * 1000);
        }
    }

    if (!command.empty() && command == environment_value("KVTEST_BREAK_COMMAND")) {
        unlink(environment_value("KVTEST_BREAK_PATH").c_str());
    }
    const std::string failing = "|" + environment_value("KVTEST_FAIL_COMMANDS") + "|";
    if (!command.empty() && failing.find("|" + command + "|") != std::string::npos) {
        return 1;
    }
    return std::atoi(environment_value("KVTEST_EXIT_STATUS").c_str());
}
