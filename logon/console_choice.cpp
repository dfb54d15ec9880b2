/*
 * Decides which terminal, if any, the door's screen is drawn on. choose_console puts the named
 * device through a row of tests and stays with "none" at the first one that refuses it, leaving a
 * note for the log. The tests for the caller's terminal are skipped while checking; the trial
 * opening applies in both modes.
 */
#include "logon/console_choice.h"

#include "logon/node_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace kevorta::logon {

namespace {

// Names that stand for the terminal of whoever started us.
bool names_own_terminal(const std::string& name) {
    // /dev/tty has to be caught by name: it is a device node of its own, so real_path does not
    // lead from it to the terminal behind it.
    return name == "/dev/tty" || name == "/dev/stdin" || name == "/dev/stdout" ||
           name == "/dev/stderr" || name.rfind("/dev/fd/", 0) == 0 || name.rfind("/proc/", 0) == 0;
}

bool is_terminal_we_run_on(const std::string& name) {
    const std::optional<std::string> device = real_path(name);
    if (!device) {
        return false;
    }
    // With standard input on /dev/pts/3 the first entry resolves to that path, so a link leading
    // there is caught too. A descriptor that does not resolve matches nothing.
    for (const char* descriptor : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
        if (real_path(descriptor) == device) {
            return true;
        }
    }
    return false;
}

// Only a character device is tried: opening another name to find out could
// create a file of that name.
bool opens(const std::string& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    // O_NOCTTY keeps the trial from making the device our controlling terminal, O_NONBLOCK from
    // waiting for carrier on a serial line.
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    (void)::close(descriptor);
    return true;
}

}  // namespace

ConsoleChoice choose_console(const std::string& named, bool checking) {
    ConsoleChoice choice{"none", ""};
    if (named.empty() || named == "none") {
        return choice;
    }
    if (!checking && names_own_terminal(named)) {
        choice.note = "the console " + named +
                      " is the caller's terminal; the door runs headless (only --check shows "
                      "the screen there)";
        return choice;
    }
    if (!checking && is_terminal_we_run_on(named)) {
        choice.note = "the console " + named +
                      " is the terminal this runs on, the caller's; the door runs headless (only "
                      "--check shows the screen there)";
        return choice;
    }
    if (!opens(named)) {
        choice.note = "the console " + named + " cannot be opened; the door runs headless";
        return choice;
    }
    choice.console = named;
    return choice;
}

}  // namespace kevorta::logon
