// A stand-in command processor for the wrapper's tests, started by the door
// as "<this> /C <command text>". It appends the command text to
// $RECORD/commands and its current directory to $RECORD/directories, keeps
// FINAL.TXT as $RECORD/FINAL.TXT when the door moves it, and otherwise does
// nothing.
//
// Settings (environment):
//   RECORD          the directory of the records (required)
//   FAIL_COMMAND    this command text exits with 1
//   HOLD_COMMAND    this command text writes "<its pid> <the door's pid>" to
//                   $RECORD/started and waits (at most 600 s) to be ended
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool append(const std::string& path, const std::string& text) {
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    const bool written =
        ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(file) == 0 && written;
}

bool copy(const std::string& from, const std::string& to) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return false;
    }
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(source, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    (void)::close(source);
    (void)::unlink(to.c_str());
    return append(to, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string record = setting("RECORD");
    if (record.empty()) {
        return 2;
    }
    const std::string command = argc >= 3 ? argv[2] : "";
    char directory[4096];
    if (::getcwd(directory, sizeof directory) == nullptr ||
        !append(record + "/commands", command + "\n") ||
        !append(record + "/directories", std::string(directory) + "\n")) {
        return 3;
    }
    if (command.rfind("Move Final.txt ", 0) == 0) {
        if (!copy("FINAL.TXT", record + "/FINAL.TXT") || ::unlink("FINAL.TXT") != 0) {
            return 4;
        }
    }
    if (!setting("HOLD_COMMAND").empty() && command == setting("HOLD_COMMAND")) {
        const std::string started =
            std::to_string(::getpid()) + " " + std::to_string(::getppid()) + "\n";
        const std::string temporary = record + "/started.new";
        if (!append(temporary, started) ||
            ::rename(temporary.c_str(), (record + "/started").c_str()) != 0) {
            return 5;
        }
        (void)::sleep(600);
    }
    if (!setting("FAIL_COMMAND").empty() && command == setting("FAIL_COMMAND")) {
        return 1;
    }
    return 0;
}
