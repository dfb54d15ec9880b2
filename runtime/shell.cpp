// run_shell_command: one command line through the command processor named by
// COMSPEC, its output shown on the console while the program waits.
#include "runtime/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/console.h"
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

// The child's standard input: the local terminal when there is one, else
// nothing at all, and never our own standard input (the caller's line).
host::OwnedDescriptor child_input(int& errno_value) {
    errno_value = 0;
    const int terminal = console_terminal_descriptor();
    if (terminal >= 0) {
        host::OwnedDescriptor copy(::fcntl(terminal, F_DUPFD_CLOEXEC, 3));
        if (!copy.valid()) {
            errno_value = errno;
        }
        return copy;
    }
    host::OwnedDescriptor null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_device.valid()) {
        errno_value = errno;
    }
    return null_device;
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

// Starts the command processor and waits for it, with the console handed
// over and taken back. Returns 0, or the run-time error to raise once
// everything here has been put back; `exit_status` is the child's.
int run_command_processor(const std::string& command_processor, const Text& command,
                          int& exit_status) {
    // An empty name names no file (rather than the current directory).
    if (command_processor.empty()) {
        return error::file_not_found;
    }
    const host::ResolvedPath program =
        host::resolve_dos_path(command_processor, host::PathUse::existing);
    if (program.dos_error != 0) {
        return host::runtime_error_for_dos_error(program.dos_error);
    }

    host::ChildSetup setup;
    // A group of its own, so that a command that runs too long, or that a
    // hang-up leaves behind, is ended with everything it started.
    setup.own_process_group = true;
    setup.program = program.host_path;
    setup.arguments.push_back(program.host_path);
    if (!command.empty()) {
        setup.arguments.emplace_back("/C");
        setup.arguments.push_back(command.bytes());
    }

    // Without the report file the command still runs; only a directory it
    // changes to is not taken over. A report file we were handed ourselves
    // is our caller's, never the child's.
    int report_errno = 0;
    const host::DirectoryReportFile report(report_errno);
    if (report.path().empty()) {
        log_event(LogLevel::warning,
                  "no current-directory report file for the command: " +
                      std::string(report_errno != 0 ? std::strerror(report_errno) : "unknown"));
        setup.environment =
            host::environment_without(host::process_environment(), host::directory_report_variable);
    } else {
        setup.environment = host::environment_with(host::process_environment(),
                                                   host::directory_report_variable, report.path());
    }

    int failure = 0;
    host::OwnedDescriptor input = child_input(failure);
    if (failure != 0) {
        return start_failure_error(failure);
    }
    host::OutputPipe output;
    // An interactive command processor (no command) talks to the terminal
    // itself; everything else has its output drawn into the screen model.
    const bool interactive = command.empty() && console_terminal_descriptor() >= 0;
    if (interactive) {
        setup.input = setup.output = setup.error_output = input.get();
    } else {
        output = host::make_output_pipe(failure);
        if (failure != 0) {
            return start_failure_error(failure);
        }
        setup.input = input.get();
        setup.output = setup.error_output = output.write_end.get();
    }

    const CursorPlace own_output_place = console_cursor();
    suspend_console_for_child();
    int start_errno = 0;
    {
        const host::InterruptSignalsIgnored interrupts_for_the_child;
        const int terminal = terminal_to_hand_over();
        const host::StartedChild child = host::start_child(setup);
        start_errno = child.errno_value;
        // Only the child may hold the write end now, or its end would never
        // be seen; the input copy is not ours to read either.
        output.write_end.reset();
        input.reset();
        if (child.process > 0) {
            host::running_command_started(
                child.process, report.path().empty() ? nullptr : report.path().c_str(), terminal);
            if (terminal >= 0) {
                host::hand_terminal_to(terminal, child.process);
            }
            const std::chrono::seconds limit = command_time_limit();
            bool timed_out = false;
            exit_status = host::wait_for_child_until(
                child.process, output.read_end.get(),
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

    if (const std::optional<std::string> directory = report.reported_directory()) {
        // A directory that cannot be entered leaves ours as it was, as
        // a failed CD would.
        (void)host::adopt_reported_directory(*directory);
    }
    return 0;
}

}  // namespace

int run_shell_command(const Text& command, const CallSite& site) {
    const std::optional<std::string> command_processor =
        host::find_environment_value(host::process_environment(), "COMSPEC");
    if (!command_processor) {
        raise_error(error::illegal_function_call, site);
    }
    // Everything the run owns is released before an error is raised, since
    // raising ends the program.
    int exit_status = 0;
    const int failure = run_command_processor(*command_processor, command, exit_status);
    if (failure != 0) {
        raise_error(failure, site);
    }
    return exit_status;
}

}  // namespace kevorta
