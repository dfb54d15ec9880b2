// A stand-in program for kvcommand's tests: it notes how it was started in
// the file PROBE_LOG names, one line per run, so a test can tell which
// program ran, with what, with which descriptors open and which signals
// ignored or blocked.
//
// Named READ (in any case) it also records its standard input. PROBE_EXIT
// gives its exit status, PROBE_SIGNAL a signal to end itself with;
// PROBE_WAIT makes it print "ready" and wait for a signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/ascii_case.h"

namespace {

std::string escaped(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else {
            result += c;
        }
    }
    return result;
}

std::string open_descriptors() {
    std::string list;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) {
        return "?";
    }
    const int own = ::dirfd(directory);
    std::string numbers[64];
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == own || count == 64) {
            continue;
        }
        numbers[count++] = name;
    }
    ::closedir(directory);
    // Sorted by number, so a test can compare the whole list.
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (std::atoi(numbers[j].c_str()) < std::atoi(numbers[i].c_str())) {
                std::swap(numbers[i], numbers[j]);
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        list += (i == 0 ? "" : ",") + numbers[i];
    }
    return list;
}

// The signals it was started with ignored, and those blocked: "none" or a
// list of numbers.
std::string signal_list(bool blocked) {
    sigset_t mask;
    sigemptyset(&mask);
    if (blocked && ::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) {
        return "?";
    }
    std::string list;
    for (int number = 1; number < NSIG; ++number) {
        bool listed = false;
        if (blocked) {
            listed = sigismember(&mask, number) == 1;
        } else {
            struct sigaction action {};
            listed = ::sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
        }
        if (listed) {
            list += (list.empty() ? "" : ",") + std::to_string(number);
        }
    }
    return list.empty() ? "none" : list;
}

std::string base_name(const char* path) {
    const std::string text = path;
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool is_reader(const std::string& name) {
    return kevorta::upper_ascii(name).rfind("READ", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    char resolved[4096] = "?";
    if (::realpath(argv[0], resolved) == nullptr) {
        resolved[0] = '?';
        resolved[1] = '\0';
    }
    std::string record = "name=" + base_name(argv[0]) + " path=" + resolved + " args=";
    for (int i = 1; i < argc; ++i) {
        record += "[" + std::string(argv[i]) + "]";
    }
    char directory[4096] = "";
    if (::getcwd(directory, sizeof directory) == nullptr) {
        directory[0] = '?';
    }
    record += " cwd=" + std::string(directory);
    record += " fds=" + open_descriptors();
    record += " ignored=" + signal_list(false) + " blocked=" + signal_list(true);
    record += std::string(" cwdfile=") + (std::getenv("KEVORTA_CWD_FILE") ? "set" : "unset");
    if (is_reader(base_name(argv[0]))) {
        std::string input;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(0, buffer, sizeof buffer)) > 0) {
            input.append(buffer, static_cast<std::size_t>(count));
        }
        record += " stdin=" + escaped(input);
    }
    record += "\n";
    if (const char* log = std::getenv("PROBE_LOG")) {
        const int file = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (file < 0 || ::write(file, record.data(), record.size()) < 0) {
            std::perror(log);
            return 99;
        }
        ::close(file);
    }
    if (std::getenv("PROBE_WAIT") != nullptr) {
        if (::write(1, "ready\n", 6) != 6) {
            return 98;
        }
        for (;;) {
            ::pause();
        }
    }
    if (const char* signal_number = std::getenv("PROBE_SIGNAL")) {
        ::signal(std::atoi(signal_number), SIG_DFL);
        ::raise(std::atoi(signal_number));
    }
    const char* status = std::getenv("PROBE_EXIT");
    return status ? std::atoi(status) : 0;
}
