// kvcommand: `kvcommand /C <text>` runs one command line; without /C it reads
// command lines from its terminal until EXIT or the end of input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "command/builtins.h"
#include "command/directory_report.h"
#include "command/interpreter.h"
#include "command/output.h"
#include "command/program_search.h"
#include "command/session.h"
#include "command/signals.h"
#include "runtime/host/bundled_programs.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/dos_path.h"
#include "runtime/log.h"
#include "runtime/usage.h"

extern char** environ;

namespace kevorta::command {
namespace {

constexpr std::string_view usage =
    "usage: kvcommand [/C COMMAND-LINE]\n"
    "A DOS-style command processor for COMSPEC: /C runs one command line and\n"
    "exits with its status (0 when it succeeded, non-zero when it failed);\n"
    "without /C it reads command lines from standard input. See kvcommand(1).\n";

// A closed standard descriptor would be taken by the next file we open and
// handed to a program as its input or output.
void open_missing_standard_descriptors() {
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != descriptor) {
                (void)::close(opened);  // cannot happen: the lowest free number is ours
            }
        }
    }
}

// The text after /C (any case), the rest of the arguments joined by blanks.
// What stands before /C (a path, /E:, /P as DOS has them) is not ours.
std::optional<std::string> command_text(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.size() >= 2 && argument[0] == '/' &&
            (argument[1] == 'C' || argument[1] == 'c')) {
            std::string text(argument.substr(2));
            for (int j = i + 1; j < argc; ++j) {
                if (!text.empty()) {
                    text += ' ';
                }
                text += argv[j];
            }
            return text;
        }
    }
    return std::nullopt;
}

enum class LineRead { line, end, interrupted };

// One line from standard input, byte by byte, so that a program started
// after it finds the rest of the input untouched.
LineRead read_line(std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t count = ::read(0, &c, 1);
        if (count < 0 && errno == EINTR) {
            if (pending_termination_signal() != 0) {
                return LineRead::end;
            }
            if (take_interrupt()) {
                return LineRead::interrupted;
            }
            continue;
        }
        if (count <= 0) {
            return line.empty() ? LineRead::end : LineRead::line;
        }
        if (c == '\n') {
            return LineRead::line;
        }
        line += c;
    }
}

int interactive(Session& session) {
    int status = 0;
    std::string line;
    while (!session.exit_requested && pending_termination_signal() == 0) {
        if (session.echo_on) {  // ECHO OFF hides the prompt, as on DOS
            const std::string prompt = host::dos_form_of_host_path(current_host_directory()) + ">";
            host::write_all(1, prompt.data(), prompt.size());
        }
        const LineRead result = read_line(line);
        if (result == LineRead::end) {
            break;
        }
        if (result == LineRead::interrupted) {
            write_line(1, "^C");
            continue;
        }
        status = run_command_line(line, session);
    }
    return status;
}

int run(int argc, char** argv) {
    open_missing_standard_descriptors();
    install_signal_handlers();
    Session session(environ);
    session.own_directory = host::own_executable_directory();
    const std::optional<std::string> report_file = directory_report_file(environ);

    const std::optional<std::string> text = command_text(argc, argv);
    log_event(LogLevel::info, text ? "/C " + *text : std::string("interactive"));
    int status = text ? run_command_line(*text, session) : interactive(session);

    // Whatever happened, the caller learns where we are.
    if (report_file && !report_current_directory(*report_file) && status == 0) {
        status = 1;
    }
    if (const int signal_number = pending_termination_signal(); signal_number != 0) {
        status = 128 + signal_number;
    }
    if (status != 0) {
        log_event(LogLevel::warning, "exit status " + std::to_string(status));
    }
    return status;
}

}  // namespace
}  // namespace kevorta::command

int main(int argc, char** argv) {
    kevorta::open_log("kvcommand");
    kevorta::answer_help_or_version(argc, argv, "kvcommand", kevorta::command::usage);
    return kevorta::command::run(argc, argv);
}
