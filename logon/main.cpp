// ke-vorta-logon: starts the door from a BBS logon event, in a private copy
// of the node whose drop file holds one item per line, or checks a node
// before a caller comes (--check). In a normal run it writes nothing to
// standard output or error: either may be the caller's connection. What it
// has to say goes to the log.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logon/check.h"
#include "logon/console_choice.h"
#include "logon/door_run.h"
#include "logon/logon.h"
#include "logon/node_files.h"
#include "logon/options.h"
#include "logon/private_node.h"
#include "runtime/errors.h"
#include "runtime/host/bundled_programs.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/process_anchor.h"
#include "runtime/host/runtime_directory.h"
#include "runtime/log.h"
#include "runtime/usage.h"

namespace {

using kevorta::log_event;
using kevorta::LogLevel;
namespace logon = kevorta::logon;
namespace host = kevorta::host;

constexpr const char* program = "ke-vorta-logon";

// A BBS may start us with a standard descriptor closed; the door and the
// files we open must not take its place.
void keep_standard_descriptors_open() {
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) < 0) {
            const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != descriptor) {
                (void)::dup2(opened, descriptor);
                (void)::close(opened);
            }
        }
    }
}

// Only --check, --help, --version and usage errors write here.
void say_on_standard_error(const std::string& text) {
    const std::string line = std::string(program) + ": " + text + "\n";
    (void)!::write(2, line.data(), line.size());
}

// A failure before the door runs: into the log, and for a sysop running
// --check also on standard error.
int stop(const logon::Options& options, const std::string& reason) {
    log_event(LogLevel::error, reason + "; the door is not run");
    if (options.check) {
        say_on_standard_error(reason);
    }
    return 1;
}

std::string setting(const char* name) {
    const char* value = ::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool is_executable(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The settings the door and its commands get.
void prepare_environment(const logon::Logon& logon) {
    // A screen dump named relative to where the BBS started us stays there,
    // wherever the door then runs.
    if (const std::string dump = setting("KEVORTA_SCREEN_DUMP"); !dump.empty() && dump[0] != '/') {
        (void)::setenv("KEVORTA_SCREEN_DUMP", logon::absolute_path(dump).c_str(), 1);
    }
    const logon::ConsoleChoice console =
        logon::choose_console(logon.options.console, logon.options.check);
    if (!console.note.empty()) {
        log_event(LogLevel::warning, console.note);
    }
    (void)::setenv("KEVORTA_CONSOLE", console.console.c_str(), 1);
    if (setting("COMSPEC").empty()) {
        (void)::setenv("COMSPEC", (logon.own_directory + "/kvcommand").c_str(), 1);
    }
    // The bundled speech package before anything of the same name on PATH.
    if (!logon.speech_package.empty()) {
        const std::string path = setting("PATH");
        const std::string with_package =
            path.empty() ? logon.speech_package : logon.speech_package + ":" + path;
        (void)::setenv("PATH", with_package.c_str(), 1);
    }
}

// The first reason a door's status gives, for the wrapper's last line.
std::string reason_for(const logon::ChildResult& door) {
    const int status = door.status;
    if (door.start_errno != 0) {
        return "the door could not be started: " + std::string(std::strerror(door.start_errno));
    }
    if (status == 100) {
        return "no command ran without the node lock";
    }
    if (status > 100 && status <= 107) {
        return "command " + std::to_string(status - 100) + " failed";
    }
    if (status > 128) {
        return "the door was ended by signal " + std::to_string(status - 128);
    }
    return "run-time error " + std::to_string(status) + ": " +
           std::string(kevorta::error_meaning(status));
}

int door_ended(const logon::ChildResult& door, int ending_signal) {
    std::string line = "door ended with status " + std::to_string(door.status);
    if (door.status != 0) {
        line += ": " + reason_for(door);
    }
    if (ending_signal != 0) {
        line += "; the wrapper was ended by signal " + std::to_string(ending_signal) +
                ", which went to the door first";
    }
    log_event(door.status == 0 && ending_signal == 0 ? LogLevel::info : LogLevel::error, line);
    return ending_signal != 0 ? 128 + ending_signal : door.status;
}

int run_as_is(const logon::Logon& logon) {
    const logon::NodeFiles& files = logon.files;
    if (const std::string refusal = logon::as_is_refusal(files); !refusal.empty()) {
        return stop(logon.options, refusal);
    }
    log_event(LogLevel::info, "door started in " + files.node_directory + " (as is)");
    int ending_signal = 0;
    const logon::ChildResult door = logon::run_door_as_is(
        logon.door, files.node_directory,
        files.template_file.empty() ? files.template_name : files.template_file, ending_signal);
    return door_ended(door, ending_signal);
}

int run_in_private_node(const logon::Logon& logon) {
    const logon::NodeFiles& files = logon.files;
    logon::PrivateDirectory node;
    const std::string path =
        logon.runtime_directory + "/" + logon::private_name(logon::PrivateKind::node, logon.anchor);
    if (const int failure = node.make(path)) {
        return stop(logon.options, "cannot make a private node in " + logon.runtime_directory +
                                       ": " + std::strerror(failure));
    }
    std::vector<std::string> notes;
    if (const std::string failure = logon::fill_private_node(files, node.path(), true, notes);
        !failure.empty()) {
        return stop(logon.options, failure);
    }
    for (const std::string& note : notes) {
        log_event(LogLevel::info, files.drop_file + ": " + note);
    }
    if (files.drop_file.empty()) {
        log_event(LogLevel::warning, "no drop file (DOOR.SYS) in " + files.location);
    }
    log_event(LogLevel::info, "door started in the private node " + node.path());
    int ending_signal = 0;
    const logon::ChildResult door =
        logon::run_door({logon.door,
                         {logon.door, logon::private_template_name(files)},
                         node.path(),
                         0,
                         false,
                         true,
                         ""},
                        ending_signal);
    node.remove();
    return door_ended(door, ending_signal);
}

}  // namespace

int main(int argc, char** argv) {
    ::umask(077);
    keep_standard_descriptors_open();
    // Standing in for the command processor of a dry run's door: "/C text"
    // does nothing.
    if (argc >= 2 && std::strcmp(argv[1], "/C") == 0 &&
        setting(logon::null_commands_variable) == "1") {
        return 0;
    }
    (void)::unsetenv(logon::null_commands_variable);
    kevorta::open_log(program);

    const logon::ParsedCommandLine parsed = logon::parse_command_line(argc, argv);
    switch (parsed.request) {
        case logon::Request::help:
            std::fwrite(logon::usage_text.data(), 1, logon::usage_text.size(), stdout);
            return 0;
        case logon::Request::version:
            std::printf("%s %s\n", program, std::string(kevorta::program_version()).c_str());
            return 0;
        case logon::Request::usage_error: {
            if (!parsed.error.empty()) {
                say_on_standard_error(parsed.error);
            }
            const std::string_view usage = logon::usage_text;
            const std::size_t lines = usage.find('\n', usage.find('\n') + 1) + 1;
            (void)!::write(2, usage.data(), lines);
            return 2;
        }
        case logon::Request::run:
            break;
    }

    logon::Logon logon;
    logon.options = parsed.options;
    logon.own_directory = host::own_executable_directory();
    logon.door = logon.own_directory + "/ke-vorta";
    logon.anchor = host::anchor_of(::getpid()).value_or(host::ProcessAnchor{::getpid(), 0});
    if (logon.own_directory.empty() || !is_executable(logon.door)) {
        return stop(logon.options, "the door is missing: " + logon.door);
    }
    const logon::FoundNode found =
        logon::find_node(logon.options.location, logon.options.node, logon.options.template_name);
    if (!found.problem.empty()) {
        return stop(logon.options, found.problem);
    }
    logon.files = found.files;
    // Every line of this logon, the door's too, names the BBS's node and
    // the drop file.
    const std::string node_name = logon::logon_node_name(logon.files);
    kevorta::set_log_node(logon.anchor.text() + ":" + node_name);
    (void)::setenv(logon::logon_node_variable, node_name.c_str(), 1);

    const bool needs_runtime_directory = logon.options.check || !logon.options.as_is;
    const host::RuntimeDirectory runtime = host::find_runtime_directory(true);
    if (runtime.path.empty()) {
        if (needs_runtime_directory) {
            return stop(logon.options, "no runtime directory: " + runtime.problem);
        }
    } else {
        logon.runtime_directory = runtime.path;
        (void)logon::remove_abandoned_private_directories(runtime.path);
    }
    const std::string package = host::find_speech_package(logon.own_directory);
    if (!package.empty()) {
        char* resolved = ::realpath(package.c_str(), nullptr);
        logon.speech_package = resolved != nullptr ? resolved : package;
        ::free(resolved);
    }
    prepare_environment(logon);

    if (logon.options.check) {
        return logon::run_check(logon);
    }
    if (logon.files.configuration.empty()) {
        return stop(logon.options, "no KE-VORTA.CFG in " + logon.files.node_directory);
    }
    return logon.options.as_is ? run_as_is(logon) : run_in_private_node(logon);
}
