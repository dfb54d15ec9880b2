// CD, MD, RD and DIR.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "command/builtins.h"
#include "command/file_patterns.h"
#include "command/messages.h"
#include "command/output.h"
#include "command/signals.h"
#include "runtime/ascii_case.h"
#include "runtime/host/dos_path.h"

namespace kevorta::command {

namespace {

// Carries out four directory commands by turning DOS paths into host paths, making the matching
// system call and translating failures into DOS messages on the given streams. Each command checks
// its parameters first, then resolves the path, and touches the file system only when the resolver
// reports no error. An invalid drive is told apart from other path errors because it has its own
// message. The commands share the process's current directory: CD changes it, RD refuses to remove
// it, and DIR falls back on it when a pattern names no directory.
bool is_drive_only(std::string_view text) {
    return text.size() == 2 && text[1] == ':' && is_ascii_letter(text[0]);
}

// Drops every quote, not just an enclosing pair, so "MY DIR"\SUB becomes MY DIR\SUB.
std::string without_quotes(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (c != '"') {
            result += c;
        }
    }
    return result;
}

std::string current_dos_directory() {
    return host::dos_form_of_host_path(current_host_directory());
}

// A host directory as DOS shows it: absolute, without `.` or `..`.
std::string shown_directory(const std::string& directory) {
    // Given a null buffer, realpath allocates the result, which has to be released with free after
    // it has been copied. An empty directory stands for the current one.
    char* canonical = ::realpath(directory.empty() ? "." : directory.c_str(), nullptr);
    if (canonical == nullptr) {
        return current_dos_directory();
    }
    const std::string absolute = canonical;
    std::free(canonical);
    return host::dos_form_of_host_path(absolute);
}

// The one directory argument of MD and RD.
bool single_directory_argument(const SimpleCommand& command, const Streams& streams,
                               std::string& argument) {
    // On false the message has already been written and argument is left untouched, so callers
    // just return 1.
    if (command.arguments.empty()) {
        report_failure(streams, message::required_parameter_missing);
        return false;
    }
    if (command.arguments.size() > 1) {
        // Names the first surplus argument: for MD A B the message is about B.
        report_failure(streams, message::too_many_parameters, command.arguments[1]);
        return false;
    }
    argument = command.arguments.front();
    return true;
}

// Builds fixed columns: the name padded to 12, then 14 characters of size or directory mark, then
// date and time. A file changed on 5 March 2024 at 15:07 ends in 03-05-24   3:07p.
std::string listing_line(const std::string& name, const struct stat& status) {
    char size[32];
    if (S_ISDIR(status.st_mode)) {
        std::snprintf(size, sizeof size, "%-14s", "<DIR>");
    } else {
        std::snprintf(size, sizeof size, "%14lld", static_cast<long long>(status.st_size));
    }
    // Stays empty if the time cannot be converted, and the line is then shown without a date.
    char when[32] = "";
    struct tm local {};
    if (::localtime_r(&status.st_mtime, &local) != nullptr) {
        // Turns the 24-hour clock into 12 hours, where a remainder of 0 is written as 12: hour 0
        // gives 12 with a, hour 12 gives 12 with p, hour 15 gives 3 with p.
        const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        std::snprintf(when, sizeof when, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1,
                      local.tm_mday, local.tm_year % 100, hour, local.tm_min,
                      local.tm_hour < 12 ? 'a' : 'p');
    }
    std::string text = name;
    // The test matters because resize would cut a longer name; such a name is kept whole and
    // pushes the later columns to the right.
    if (text.size() < 12) {
        text.resize(12, ' ');
    }
    return text + " " + size + "  " + when;
}

}  // namespace

// Without a target it prints the current directory, with a bare drive it reports that drive's
// directory, and otherwise it changes directory. The change applies to the whole process, so later
// relative paths and child programs started afterwards see it.
int change_directory_command(const SimpleCommand& command, Session&, const Streams& streams) {
    // Takes the tail as one text instead of the argument list, so there is no check for surplus
    // parameters as in MD and RD.
    const std::string target = without_quotes(tail_text(command));
    if (target.empty()) {
        write_line(streams.output, current_dos_directory());
        return 0;
    }
    if (is_drive_only(target)) {
        // The backslash makes the lookup ask for the drive's root, D: becoming D:\, which shows
        // whether the drive exists.
        const host::ResolvedPath drive =
            host::resolve_dos_path(target + "\\", host::PathUse::existing);
        if (drive.dos_error != 0) {
            return report_failure(streams, message::invalid_drive);
        }
        // One current directory for all drives: another drive shows its root.
        const std::string current = current_dos_directory();
        // Letters are compared without regard to case. With C:\GAMES current, c: prints C:\GAMES
        // and d: prints D:\.
        if (current.size() >= 2 && upper_ascii(current[0]) == upper_ascii(target[0]) &&
            current[1] == ':') {
            write_line(streams.output, current);
        } else {
            write_line(streams.output, std::string{upper_ascii(target[0]), ':', '\\'});
        }
        return 0;
    }
    const host::ResolvedPath resolved = host::resolve_dos_path(target, host::PathUse::existing);
    if (resolved.dos_error == host::dos_error::invalid_drive) {
        return report_failure(streams, message::invalid_drive);
    }
    // The order counts: the host path is used only once the resolver has succeeded, and chdir
    // comes last because it is the step that changes state.
    if (resolved.dos_error != 0 || !is_directory(resolved.host_path) ||
        ::chdir(resolved.host_path.c_str()) != 0) {
        return report_failure(streams, message::invalid_directory);
    }
    return 0;
}

int make_directory_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::string argument;
    if (!single_directory_argument(command, streams, argument)) {
        return 1;
    }
    const host::ResolvedPath resolved = host::resolve_dos_path(argument, host::PathUse::create);
    if (resolved.dos_error == host::dos_error::invalid_drive) {
        return report_failure(streams, message::invalid_drive);
    }
    // The umask narrows mode 0777. mkdir makes one level only and fails if the name exists, so a
    // missing parent and a duplicate both end in the same message.
    if (resolved.dos_error != 0 || ::mkdir(resolved.host_path.c_str(), 0777) != 0) {
        return report_failure(streams, message::unable_to_create_directory);
    }
    return 0;
}

int remove_directory_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::string argument;
    if (!single_directory_argument(command, streams, argument)) {
        return 1;
    }
    const host::ResolvedPath resolved = host::resolve_dos_path(argument, host::PathUse::existing);
    if (resolved.dos_error == host::dos_error::invalid_drive) {
        return report_failure(streams, message::invalid_drive);
    }
    if (resolved.dos_error != 0 || !is_directory(resolved.host_path)) {
        return report_failure(streams, message::cannot_remove_directory);
    }
    // Compares device and inode instead of text, so the current directory is recognised under any
    // spelling or through a link. The check is needed because the host may let a process remove
    // the directory it stands in. If either stat fails, the decision is left to rmdir.
    struct stat target {};
    struct stat current {};
    if (::stat(resolved.host_path.c_str(), &target) == 0 && ::stat(".", &current) == 0 &&
        target.st_dev == current.st_dev && target.st_ino == current.st_ino) {
        return report_failure(streams, message::remove_current_directory, argument);
    }
    // rmdir removes empty directories only, so one that still has contents ends up here.
    if (::rmdir(resolved.host_path.c_str()) != 0) {
        return report_failure(streams, message::cannot_remove_directory);
    }
    return 0;
}

int directory_listing_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::vector<std::string> parameters;
    std::string switches;
    if (!take_parameters(command, streams, "BPW", parameters, switches)) {
        return 1;
    }
    if (parameters.size() > 1) {
        return report_failure(streams, message::too_many_parameters, parameters[1]);
    }
    std::string file_name = parameters.empty() ? "*.*" : parameters.front();
    // A plain directory name means its contents: DIR GAMES becomes GAMES\*.*. A name with
    // wildcards is left alone, as is one that resolves to a file or to nothing.
    if (!has_wildcards(split_file_name(file_name).name)) {
        const host::ResolvedPath named = host::resolve_dos_path(file_name, host::PathUse::existing);
        if (named.dos_error == 0 && is_directory(named.host_path)) {
            file_name += "\\*.*";
        }
    }
    const PatternMatches matches = expand_file_pattern(file_name);
    if (matches.dos_error == host::dos_error::invalid_drive) {
        return report_failure(streams, message::invalid_drive);
    }
    const bool bare = switches.find('B') != std::string::npos;
    // The heading comes before the error checks, so a search that finds no file still shows where
    // it looked. If the path itself does not exist there is no directory to show, and only the
    // error appears.
    if (!bare && matches.dos_error != host::dos_error::path_not_found) {
        const std::string shown = shown_directory(matches.directory);
        write_line(streams.output, "");
        write_line(streams.output, " Directory of " + shown);
        write_line(streams.output, "");
    }
    if (matches.dos_error != 0) {
        return report_failure(streams, message::for_dos_error(matches.dos_error));
    }
    // An expansion can succeed and still match nothing, which counts as a failure as well.
    if (matches.paths.empty()) {
        return report_failure(streams, message::file_not_found);
    }
    long long files = 0;
    long long bytes = 0;
    for (const std::string& path : matches.paths) {
        // Checked before each entry so that a long listing can be broken off; the totals are then
        // left out.
        if (stop_requested()) {
            return 1;
        }
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            continue;  // gone while we listed: DOS would not have seen it either
        }
        const std::string name = last_component(path);
        const bool written = bare ? write_line(streams.output, name)
                                  : write_line(streams.output, listing_line(name, status));
        // Output that can no longer be written ends the command at once instead of going through
        // the remaining entries.
        if (!written) {
            return report_failure(streams, message::write_failure);
        }
        // Directories are listed but enter neither the file count nor the byte total.
        if (!S_ISDIR(status.st_mode)) {
            ++files;
            bytes += status.st_size;
        }
    }
    if (!bare) {
        char summary[96];
        std::snprintf(summary, sizeof summary, "%9lld file(s) %14lld bytes", files, bytes);
        write_line(streams.output, summary);
        struct statvfs space {};
        if (::statvfs(matches.directory.empty() ? "." : matches.directory.c_str(), &space) == 0) {
            // f_bavail counts blocks open to ordinary users, in units of f_frsize. Widening before
            // the multiplication keeps large disks from overflowing: 2,000,000 blocks of 4096
            // bytes are 8,192,000,000, more than 32 bits hold. If statvfs fails, just this line is
            // missing and the command still succeeds.
            std::snprintf(summary, sizeof summary, "%24llu bytes free",
                          static_cast<unsigned long long>(space.f_bavail) * space.f_frsize);
            write_line(streams.output, summary);
        }
    }
    return 0;
}

}  // namespace kevorta::command
