// The interpreter: pipes through temporary files, as DOS makes them, so a
// built-in and a program can stand on either side.
#include "command/interpreter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "command/builtin_names.h"
#include "command/builtins.h"
#include "command/command_line_parser.h"
#include "command/messages.h"
#include "command/output.h"
#include "command/program_runner.h"
#include "command/program_search.h"
#include "command/redirection.h"
#include "command/signals.h"
#include "runtime/ascii_case.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::command {

namespace {

// An unnamed temporary file that holds one pipe stage's output.
host::UniqueFd temporary_file() {
    // A relative or empty TMPDIR is ignored, so the file never depends on the current directory.
    const char* configured = std::getenv("TMPDIR");
    const std::string directory =
        configured != nullptr && configured[0] == '/' ? configured : "/tmp";
    // O_TMPFILE creates a file that has no name, so nothing has to be removed later and no other
    // user can open it by name.
    host::UniqueFd file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These three errors can mean that the kernel or file system lacks O_TMPFILE, so a named file
    // is tried. Others, such as EACCES, go back to the caller as an invalid descriptor.
    if (file.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) {
        return file;
    }
    std::string pattern = directory + "/kvcommand-pipe-XXXXXX";
    host::UniqueFd named(::mkostemp(pattern.data(), O_CLOEXEC));
    if (named.valid()) {
        (void)::unlink(pattern.c_str());  // already open: the name is not needed
    }
    return named;
}

// `A:` alone qualifies; `A:X` or `A:` with an argument does not.
bool is_drive_change(const SimpleCommand& command) {
    const std::string& name = command.name;
    return name.size() == 2 && name[1] == ':' && is_ascii_letter(name[0]) &&
           command.arguments.empty();
}

// The directory list is built anew for each program, so a changed PATH takes effect with the next
// command, even inside the same pipe.
int run_program_command(const SimpleCommand& command, Session& session, const Streams& streams) {
    const std::vector<std::string> directories =
        search_directories(session.environment.value("PATH"), session.own_directory);
    const std::optional<std::string> program = find_program(command.name, directories);
    if (!program) {
        return report_failure(streams, message::bad_command);
    }
    // Argument 0 is the path that was found, not the name as typed.
    std::vector<std::string> arguments{*program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    const ProgramOutcome outcome =
        run_program(*program, arguments, session.environment.entries(), streams);
    // A file that was found can still fail to start, for example when it has no format the host
    // can execute; the user sees the same message as for an unknown name.
    if (!outcome.started) {
        const int failure = outcome.errno_value;
        return report_failure(streams, failure == ENOEXEC || failure == ENOENT
                                           ? message::bad_command
                                           : message::for_errno(failure));
    }
    return outcome.status;
}

// The order sets precedence: a name that builtin_name recognises never reaches the program search,
// even if a program of that name is on PATH.
int run_simple_command(const SimpleCommand& command, Session& session, const Streams& streams) {
    if (command.name.empty()) {
        // A line of redirections only has made its files; anything else
        // without a name is no command.
        if (tail_text(command).empty()) {
            return 0;
        }
        return report_failure(streams, message::bad_command);
    }
    if (is_drive_change(command)) {
        return change_drive(command.name, streams);
    }
    if (const std::optional<std::string_view> builtin = builtin_name(command.name)) {
        return find_builtin(*builtin)(command, session, streams);
    }
    return run_program_command(command, session, streams);
}

}  // namespace

// Stages run one after another, each finishing before the next starts, so a pipe's whole output
// lies in a temporary file before it is read. Of three commands, the first two get such a file and
// the last keeps its default output.
int run_command_line(std::string_view line, Session& session) {
    const Streams standard;
    (void)take_interrupt();  // one that came before this line is not its business
    const CommandLine parsed = parse_command_line(line);
    if (parsed.syntax_error) {
        return report_failure(standard, message::syntax_error);
    }
    // Every file is opened before anything runs: a missing input runs nothing.
    std::vector<OpenedRedirections> opened(parsed.commands.size());
    // `opened` holds the descriptors until the function returns, since the streams below carry
    // only their numbers.
    for (std::size_t i = 0; i < parsed.commands.size(); ++i) {
        if (!open_redirections(parsed.commands[i].redirections, opened[i], standard.error)) {
            return 1;
        }
    }
    int status = 0;
    host::UniqueFd piped_input;
    for (std::size_t i = 0; i < parsed.commands.size(); ++i) {
        // Checked before each stage, so EXIT or a termination signal in the first of three
        // commands skips the other two, and the status stays that of the last one run.
        if (pending_termination_signal() != 0 || session.exit_requested) {
            break;
        }
        Streams streams;
        host::UniqueFd piped_output;
        if (i + 1 < parsed.commands.size()) {
            piped_output = temporary_file();
            if (!piped_output.valid()) {
                return report_failure(standard, message::for_errno(errno));
            }
            streams.output = piped_output.get();
        }
        // Order matters here: a redirection is applied after the pipe and wins over it. If a
        // stage's output goes to a file, its temporary file stays empty and the next stage reads
        // end of input at once.
        if (piped_input.valid()) {
            streams.input = piped_input.get();
        }
        if (opened[i].input.valid()) {
            streams.input = opened[i].input.get();
        }
        if (opened[i].output.valid()) {
            streams.output = opened[i].output.get();
        }
        status = run_simple_command(parsed.commands[i], session, streams);
        // The writer left the shared file offset at the end of its output; without rewinding, the
        // next stage would find nothing to read.
        if (piped_output.valid() && ::lseek(piped_output.get(), 0, SEEK_SET) != 0) {
            return report_failure(standard, message::for_errno(errno));
        }
        // Closes the file the finished stage read from and hands its output on, so at most two
        // temporary files are open at a time.
        piped_input = std::move(piped_output);
    }
    return status;
}

}  // namespace kevorta::command
