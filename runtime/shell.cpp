// run_shell_command: one command line through the command processor named by
// COMSPEC, its output shown on the console while the program waits.
#include "runtime/shell.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/console.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/directory_report.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/environment.h"
#include "runtime/host/interrupt_signals.h"
#include "runtime/host/process.h"
#include "runtime/log.h"

namespace kevorta {

namespace {

// A command processor that cannot be started, as DOS's load-and-execute
// reports it: not enough memory 7, a bad environment or no program 51, the
// rest through the DOS error table.
int start_failure_error(int errno_value) {
    switch (errno_value) {
        case ENOMEM:
            return error::out_of_memory;
        case ENOEXEC:
        case E2BIG:
            return error::internal_error;
        default:
            return host::runtime_error_for_errno(errno_value, host::PathUse::existing);
    }
}

// How long a command may run before its process group is ended:
// KEVORTA_COMMAND_LIMIT seconds when set to a positive number.
std::chrono::seconds command_time_limit() {
    if (const char* setting = std::getenv("KEVORTA_COMMAND_LIMIT"); setting != nullptr) {
        char* end = nullptr;
        const long seconds = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && seconds > 0) {
            return std::chrono::seconds(seconds);
        }
    }
    return shell_command_time_limit;
}

// The console terminal when this process is in its foreground: then the
// child's process group is given it, or the child would be stopped when it
// reads the console (and Ctrl-C would not reach it). -1 otherwise.
int terminal_to_hand_over() {
    const int terminal = console_terminal_descriptor();
    return host::in_terminal_foreground(terminal) ? terminal : -1;
}

// What the commands of a session share: the command processor found at the
// first, and one report file for all of them.
struct SessionState {
    std::string program;  // the resolved COMSPEC, an absolute host path; empty until found
    std::unique_ptr<host::DirectoryReportFile> report;
    int report_errno = 0;
    bool report_tried = false;
    host::UniqueFd null_input;  // the commands' input without a console terminal
    host::OutputPipe output;    // the commands' output; made at the first that needs one
    // Ctrl-C and Ctrl-\ reach the commands, never the program, from the
    // first command to the last: also in the moments between two commands,
    // where ending the program would leave the rest of the commands unrun.
    host::InterruptSignalsIgnored interrupts{true, false};
};

SessionState* active_session = nullptr;

// The child's standard input: the local terminal when there is one, else
// nothing at all, and never our own standard input (the caller's line).
// `own` holds what was opened for this command alone; a session opens
// /dev/null once for all its commands.
int child_input(host::UniqueFd& own, int& errno_value) {
    errno_value = 0;
    const int terminal = console_terminal_descriptor();
    if (terminal >= 0) {
        own = host::duplicate_descriptor(terminal);
        if (!own.valid()) {
            errno_value = errno;
        }
        return own.get();
    }
    host::UniqueFd* null_device = &own;
    if (active_session != nullptr) {
        null_device = &active_session->null_input;
        if (null_device->valid()) {
            return null_device->get();
        }
    }
    *null_device = host::open_null_input();
    if (!null_device->valid()) {
        errno_value = errno;
    }
    return null_device->get();
}

// The session's report file goes before an error is raised, since raising
// ends the program; a later command (when it does not) makes a new one.
void release_session_report() {
    if (active_session != nullptr) {
        host::report_file_in_use(nullptr);
        active_session->report.reset();
        active_session->report_tried = false;
    }
}

// COMSPEC resolved as a file name. Returns 0, or the run-time error.
int resolve_command_processor(const std::string& command_processor, std::string& host_path) {
    // An empty name names no file (rather than the current directory).
    if (command_processor.empty()) {
        return error::file_not_found;
    }
    const host::ResolvedPath program =
        host::resolve_dos_path(command_processor, host::PathUse::existing);
    if (program.dos_error != 0) {
        return host::runtime_error_for_dos_error(program.dos_error);
    }
    host_path = program.host_path;
    // Made absolute here, so that a session's later commands, which may
    // have changed the current directory, start the same program.
    if (host_path.front() != '/') {
        if (const std::optional<std::string> directory = host::current_directory()) {
            host_path = *directory + "/" + host_path;
        }
    }
    return 0;
}

// The report file for one command: the session's, emptied, or one of the
// command's own in `own`. Nullptr, with `errno_value` set, when there is none.
host::DirectoryReportFile* report_file_for_command(std::unique_ptr<host::DirectoryReportFile>& own,
                                                   int& errno_value) {
    errno_value = 0;
    if (active_session == nullptr) {
        own = std::make_unique<host::DirectoryReportFile>(errno_value);
        if (own->path().empty()) {
            return nullptr;
        }
        host::report_file_in_use(own->path().c_str());
        return own.get();
    }
    SessionState& session = *active_session;
    if (!session.report_tried) {
        session.report_tried = true;
        session.report = std::make_unique<host::DirectoryReportFile>(session.report_errno);
        if (!session.report->path().empty()) {
            host::report_file_in_use(session.report->path().c_str());
        }
    }
    if (session.report->path().empty()) {
        errno_value = session.report_errno;
        return nullptr;
    }
    if (!session.report->clear()) {
        errno_value = errno;
        return nullptr;
    }
    return session.report.get();
}

// Starts the command processor and waits for it, with the console handed
// over and taken back. Returns 0, or the run-time error to raise once
// everything here has been put back; `exit_status` is the child's.
int run_command_processor(const std::string& program, const Text& command,
                          host::DirectoryReportFile* report, int report_errno, int& exit_status) {
    host::ChildSetup setup;
    // A group of its own, so that a command that runs too long, or that a
    // hang-up leaves behind, is ended with everything it started.
    setup.own_process_group = true;
    setup.program = program;
    setup.arguments.push_back(program);
    if (!command.empty()) {
        setup.arguments.emplace_back("/C");
        setup.arguments.push_back(command.bytes());
    }

    // Without the report file the command still runs; only a directory it
    // changes to is not taken over. A report file we were handed ourselves
    // is our caller's, never the child's.
    if (report == nullptr) {
        log_event(LogLevel::warning,
                  "no current-directory report file for the command: " +
                      std::string(report_errno != 0 ? std::strerror(report_errno) : "unknown"));
        setup.environment =
            host::environment_without(host::process_environment(), host::directory_report_variable);
    } else {
        setup.environment = host::environment_with(host::process_environment(),
                                                   host::directory_report_variable, report->path());
    }

    int failure = 0;
    host::UniqueFd own_input;
    const int input = child_input(own_input, failure);
    if (failure != 0) {
        return start_failure_error(failure);
    }
    host::OutputPipe own_output;
    // A session's commands share one pipe, which it keeps open for all of
    // them: a pipe made and closed per command costs more than the rest of
    // what the door does around a command. What a program left running
    // writes into it later is drawn with the next command's output.
    const bool pipe_of_this_command = active_session == nullptr;
    host::OutputPipe& output = pipe_of_this_command ? own_output : active_session->output;
    // An interactive command processor (no command) talks to the terminal
    // itself; everything else has its output drawn into the screen model.
    const bool interactive = command.empty() && console_terminal_descriptor() >= 0;
    if (interactive) {
        setup.input = setup.output = setup.error_output = input;
    } else {
        if (!output.read_end.valid() || !output.write_end.valid()) {
            output = host::make_output_pipe(failure);
            if (failure != 0) {
                return start_failure_error(failure);
            }
        }
        setup.input = input;
        setup.output = setup.error_output = output.write_end.get();
    }

    const CursorPlace own_output_place = console_cursor();
    suspend_console_for_child();
    int start_errno = 0;
    {
        // Only a console terminal is ever handed over and taken back; a
        // session ignores the interrupts for all its commands at once.
        const host::InterruptSignalsIgnored interrupts_for_the_child(
            active_session == nullptr, console_terminal_descriptor() >= 0);
        const int terminal = terminal_to_hand_over();
        const host::StartedChild child = host::start_child(setup);
        start_errno = child.errno_value;
        // The write end stays ours until the wait ends (see
        // wait_for_child_until); the input copy is not ours to read.
        if (child.process <= 0 && pipe_of_this_command) {
            output.write_end.reset();
        }
        own_input.reset();
        if (child.process > 0) {
            host::running_command_started(child.process, terminal);
            if (terminal >= 0) {
                host::hand_terminal_to(terminal, child.process);
            }
            const std::chrono::seconds limit = command_time_limit();
            bool timed_out = false;
            // A session's write end stays open for the next command.
            host::UniqueFd no_write_end;
            exit_status = host::wait_for_child_until(
                child.process, output.read_end.get(),
                pipe_of_this_command ? output.write_end : no_write_end,
                [](std::string_view bytes) { write_child_output(bytes); },
                std::chrono::steady_clock::now() + limit, shell_command_grace, timed_out);
            if (terminal >= 0) {
                host::take_terminal_back(terminal);
            }
            host::running_command_ended();
            if (timed_out) {
                exit_status = shell_command_timed_out;
                log_event(LogLevel::error,
                          "command \"" + command.bytes() + "\" ran past its limit of " +
                              std::to_string(limit.count()) + " s: its process group was ended");
            }
        }
    }
    resume_console_after_child();
    restore_console_cursor(own_output_place);
    if (start_errno != 0) {
        return start_failure_error(start_errno);
    }

    if (report == nullptr) {
        return 0;
    }
    if (const std::optional<std::string> directory = report->reported_directory()) {
        // A directory that cannot be entered leaves ours as it was, as
        // a failed CD would.
        (void)host::adopt_reported_directory(*directory);
    }
    return 0;
}

}  // namespace

ShellSession::ShellSession() {
    // One at a time: a nested one would take its commands' state away.
    if (active_session == nullptr) {
        active_session = new SessionState;
        owner_ = true;
    }
}

ShellSession::~ShellSession() {
    if (owner_) {
        release_session_report();
        delete active_session;
        active_session = nullptr;
    }
}

int run_shell_command(const Text& command, const CallSite& site) {
    std::string program;
    if (active_session != nullptr && !active_session->program.empty()) {
        program = active_session->program;
    } else {
        const std::optional<std::string> command_processor =
            host::find_environment_value(host::process_environment(), "COMSPEC");
        if (!command_processor) {
            release_session_report();
            raise_error(error::illegal_function_call, site);
        }
        if (const int failure = resolve_command_processor(*command_processor, program);
            failure != 0) {
            release_session_report();
            raise_error(failure, site);
        }
        if (active_session != nullptr) {
            active_session->program = program;
        }
    }
    // Everything the run owns is released before an error is raised, since
    // raising ends the program.
    int exit_status = 0;
    int failure = 0;
    {
        std::unique_ptr<host::DirectoryReportFile> own_report;
        int report_errno = 0;
        host::DirectoryReportFile* report = report_file_for_command(own_report, report_errno);
        failure = run_command_processor(program, command, report, report_errno, exit_status);
        if (own_report) {
            host::report_file_in_use(nullptr);
        }
    }
    if (failure != 0) {
        release_session_report();
        raise_error(failure, site);
    }
    return exit_status;
}

}  // namespace kevorta
