// ECHO, SET, PATH, EXIT and REM.
#include <string>

#include "command/builtins.h"
#include "command/messages.h"
#include "command/output.h"
#include "runtime/ascii_case.h"

namespace kevorta::command {

// Runs the commands that print text or change the session: its echo state, its variables and its
// request to exit. Text is taken from the raw command tail, so the spacing inside it survives.
// Changes are made in the Session passed in and last beyond the call.
int echo_command(const SimpleCommand& command, Session& session, const Streams& streams) {
    std::string_view text = command.tail;
    // `ECHO.` prints an empty line; the character after the name is no text.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '.' ||
                          text.front() == ';' || text.front() == ',' || text.front() == '=')) {
        const bool dot = text.front() == '.';
        text.remove_prefix(1);
        if (dot) {
            return write_line(streams.output, text) ? 0 : 1;
        }
    }
    // Only the comparison uses the trimmed text. What is printed at the end has lost one separator
    // and keeps its other blanks.
    const std::string word = upper_ascii(tail_text(command));
    if (word.empty()) {
        return write_line(streams.output, session.echo_on ? "ECHO is on" : "ECHO is off") ? 0 : 1;
    }
    if (word == "ON" || word == "OFF") {
        session.echo_on = word == "ON";
        return 0;
    }
    return write_line(streams.output, text) ? 0 : 1;
}

int set_command(const SimpleCommand& command, Session& session, const Streams& streams) {
    const std::string_view text = tail_text(command);
    if (text.empty()) {
        for (const std::string& entry : session.environment.entries()) {
            if (!write_line(streams.output, entry)) {
                return 1;
            }
        }
        return 0;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return report_failure(streams, message::syntax_error);
    }
    // The first `=` divides name from value, so `a=b=c` sets A to `b=c`.
    session.environment.set(upper_ascii(text.substr(0, equals)), text.substr(equals + 1));
    return 0;
}

int path_command(const SimpleCommand& command, Session& session, const Streams& streams) {
    // For `PATH ;` only the blank is taken off, so the `;` is still there for the test below.
    std::string_view text = tail_text(command);
    if (text.empty()) {
        const std::optional<std::string> path = session.environment.value("PATH");
        return write_line(streams.output, path ? "PATH=" + *path : std::string(message::no_path))
                   ? 0
                   : 1;
    }
    // `PATH ;` clears the search path.
    session.environment.set("PATH", text == ";" ? std::string_view() : text);
    return 0;
}

int exit_command(const SimpleCommand&, Session& session, const Streams&) {
    // Only raises a flag; the holder of the session has to act on it.
    session.exit_requested = true;
    return 0;
}

int remark_command(const SimpleCommand&, Session&, const Streams&) {
    return 0;
}

}  // namespace kevorta::command
