// The table of built-ins and what they share.
#include "command/builtins.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "command/messages.h"
#include "command/output.h"
#include "runtime/ascii_case.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/environment.h"

namespace kevorta::command {

namespace {

// Maps command names to their handlers and holds the helpers these share. find_builtin yields a
// handler, which can take its arguments sorted by take_parameters or as one text from tail_text,
// and reports faults through report_failure. The keys are matched exactly, so a name must arrive
// in the upper-case spelling that builtin_name returns.
constexpr std::array<std::pair<std::string_view, Builtin>, 19> table = {{
    {"CD", change_directory_command},
    {"CHDIR", change_directory_command},
    {"MD", make_directory_command},
    {"MKDIR", make_directory_command},
    {"RD", remove_directory_command},
    {"RMDIR", remove_directory_command},
    {"DIR", directory_listing_command},
    {"MOVE", move_command},
    {"DEL", delete_command},
    {"ERASE", delete_command},
    {"COPY", copy_command},
    {"REN", rename_command},
    {"RENAME", rename_command},
    {"TYPE", type_command},
    {"ECHO", echo_command},
    {"SET", set_command},
    {"PATH", path_command},
    {"EXIT", exit_command},
    {"REM", remark_command},
}};

// `/Y`, `/-Y`, `/Y/B`: one letter after each slash. Anything longer
// (`/srv/speech`) is a host-style path, which the DOS name rules accept.
bool is_switch_group(std::string_view argument) {
    if (argument.size() < 2 || argument.front() != '/') {
        return false;
    }
    std::size_t i = 0;
    // Each round takes a slash, an optional minus and one letter. `/-Y/B` passes in two rounds;
    // `/srv` fails in the second, where `r` stands in place of a slash.
    while (i < argument.size()) {
        if (argument[i] != '/') {
            return false;
        }
        ++i;
        if (i < argument.size() && argument[i] == '-') {
            ++i;
        }
        // A slash without a letter, as in `/-` or `//Y`, makes the argument no switch group.
        if (i >= argument.size() || argument[i] == '/') {
            return false;
        }
        ++i;
    }
    return true;
}

}  // namespace

Builtin find_builtin(std::string_view name) {
    for (const auto& [builtin_name, code] : table) {
        if (builtin_name == name) {
            return code;
        }
    }
    return nullptr;
}

int change_drive(std::string_view drive, const Streams& streams) {
    // Only the two characters of the drive, such as `D:`, are used, and the added backslash makes
    // it the drive's root.
    const std::string root = std::string(drive.substr(0, 2)) + "\\";
    const host::ResolvedPath resolved = host::resolve_dos_path(root, host::PathUse::existing);
    if (resolved.dos_error != 0 || ::chdir(resolved.host_path.c_str()) != 0) {
        return report_failure(streams, message::invalid_drive);
    }
    return 0;
}

// The result is 1 on every call, so a handler can report and return in one statement.
int report_failure(const Streams& streams, std::string_view message, std::string_view detail) {
    std::string line(message);
    if (!detail.empty()) {
        line += " - ";
        line += detail;
    }
    write_error_line(streams.error, line);
    return 1;
}

std::string_view tail_text(const SimpleCommand& command) {
    std::string_view text = command.tail;
    // One separator at most is removed here, then any blanks: `==A` becomes `=A`. The view
    // returned points into the command's tail and must not outlive it.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '=' ||
                          text.front() == ';' || text.front() == ',')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool take_parameters(const SimpleCommand& command, const Streams& streams,
                     std::string_view known_switches, std::vector<std::string>& parameters,
                     std::string& switches) {
    // Parameters and switches may be mixed in any order; the parameters keep theirs.
    for (const std::string& argument : command.arguments) {
        if (is_switch_group(argument)) {
            // `/Y/B` holds two switches, as on DOS.
            for (std::size_t i = 0; i < argument.size(); ++i) {
                // The minus is skipped, so `/-Y` and `/Y` both add just Y.
                if (argument[i] == '/' || argument[i] == '-') {
                    continue;
                }
                // With only Y known, `/Y/X` adds Y, then reports /X and stops. The two output
                // lists may be partly filled when the result is false.
                if (known_switches.find(upper_ascii(argument[i])) == std::string_view::npos) {
                    report_failure(streams, message::invalid_switch,
                                   std::string("/") + argument[i]);
                    return false;
                }
                switches += upper_ascii(argument[i]);
            }
        } else {
            parameters.push_back(argument);
        }
    }
    return true;
}

std::string current_host_directory() {
    // A directory removed under us: stay where we are.
    return host::current_directory().value_or(".");
}

}  // namespace kevorta::command
