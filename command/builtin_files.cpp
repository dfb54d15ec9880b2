// MOVE, DEL, COPY, REN and TYPE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "command/builtins.h"
#include "command/dos_devices.h"
#include "command/file_copy.h"
#include "command/file_patterns.h"
#include "command/file_safety.h"
#include "command/messages.h"
#include "command/output.h"
#include "command/signals.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/unique_fd.h"

namespace kevorta::command {

namespace {

// Carries out the commands that move, delete, copy, rename and type files. Each handler first
// takes its parameters through take_counted_parameters, turns DOS names into host paths, and then
// works on the files one at a time. MOVE and COPY share collect_sources and resolve_destination,
// which settle both ends before a file is touched. Faults go through report_failure, whose result
// of 1 becomes the status. The handlers' loops over several files carry on after a failed one and
// return the failure at the end.
bool same_file(const std::string& left, const std::string& right) {
    struct stat a {};
    struct stat b {};
    return ::stat(left.c_str(), &a) == 0 && ::stat(right.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// DOS's read-only attribute: a file nobody may write. Refused even where the
// host would allow it (as root).
bool is_read_only(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0;
}

// Order is kept, and whatever is no regular file is dropped without a message. A pattern that
// matches only directories therefore gives an empty list, which the callers report as file not
// found.
std::vector<std::string> regular_files(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        if (is_regular_file(path)) {
            files.push_back(path);
        }
    }
    return files;
}

// The files one source name of MOVE or COPY names; false (and a
// message) when it names nothing.
bool collect_sources(std::string_view file_name, const Streams& streams,
                     std::vector<std::string>& sources) {
    const PatternMatches matches = expand_file_pattern(file_name);
    if (matches.dos_error != 0) {
        report_failure(streams, message::for_dos_error(matches.dos_error));
        return false;
    }
    const std::vector<std::string> files = regular_files(matches.paths);
    if (files.empty()) {
        report_failure(streams, message::file_not_found);
        return false;
    }
    // Added to the list rather than replacing it, because MOVE calls this once for each name
    // between commas. On failure nothing has been added.
    sources.insert(sources.end(), files.begin(), files.end());
    return true;
}

// Where a file named `name` goes when the destination `directory` (a DOS
// name) is a directory: an entry of that name in any case is replaced.
host::ResolvedPath inside_directory(const std::string& directory, const std::string& name) {
    std::string joined = directory;
    // A separator goes in only where one is needed: `C:\DIR` gives `C:\DIR\A.TXT`, while `C:`
    // gives `C:A.TXT` and so still means the drive's current directory.
    if (joined.empty() || (joined.back() != '\\' && joined.back() != '/' && joined.back() != ':')) {
        joined += '\\';
    }
    joined += name;
    return host::resolve_dos_path(joined, host::PathUse::create);
}

// Only one of the two fields counts. With is_directory set, `single` stays at its default and the
// target has to be worked out for each source by inside_directory.
struct Destination {
    bool is_directory = false;
    host::ResolvedPath single;  // when it is no directory
};

// A destination that exists as a directory, or else the file name to create.
bool resolve_destination(const std::string& file_name, const Streams& streams,
                         Destination& destination) {
    // Looked up as an existing name first, since only that can show a directory. An error here is
    // not reported yet: the name of a file still to be created is expected to be missing.
    const host::ResolvedPath existing = host::resolve_dos_path(file_name, host::PathUse::existing);
    if (existing.dos_error == 0 && is_directory(existing.host_path)) {
        destination.is_directory = true;
        return true;
    }
    // `NEWDIR\` names a directory: a file must not take that name instead.
    if (!file_name.empty() && (file_name.back() == '\\' || file_name.back() == '/')) {
        // A bad drive gets its own message; any other name with a trailing separator that is no
        // directory is reported as a missing path.
        report_failure(streams, existing.dos_error == host::dos_error::invalid_drive
                                    ? message::invalid_drive
                                    : message::path_not_found);
        return false;
    }
    destination.single = host::resolve_dos_path(file_name, host::PathUse::create);
    if (destination.single.dos_error != 0) {
        report_failure(streams, message::for_dos_error(destination.single.dos_error));
        return false;
    }
    return true;
}

// Empty parts are dropped, so `A.TXT,,B.TXT,` gives two names and a lone `,` gives none. The
// caller has to handle an empty result.
std::vector<std::string> split_at_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is npos, which substr cuts down to the rest of the
        // text.
        const std::string part = text.substr(start, comma == text.npos ? text.npos : comma - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (comma == text.npos) {
            return parts;
        }
        start = comma + 1;
    }
}

// Moves one file by renaming it, and falls back to copy, rename and unlink when the two names lie
// on different file systems. The checks all come before the first change on disk. Returns 0, or 1
// once the fault is reported.
int move_one(const std::string& source, const std::string& target, const Streams& streams) {
    // Has to come before the read-only check: moving a file onto itself is a success with nothing
    // to do, even when nobody may write that file.
    if (same_file(source, target)) {
        return 0;
    }
    // is_read_only is false for a name that does not exist, so a new target gets past it.
    if (is_directory(target) || is_read_only(target)) {
        return report_failure(streams, message::access_denied);
    }
    // Another user's file, a symlink or a FIFO planted under the target's
    // name is never replaced, nor is anything put where others may swap it.
    if (const std::string why = refusal_to_replace(target); !why.empty()) {
        log_refusal(target, why);
        return report_failure(streams, message::access_denied);
    }
    // On one file system this is the whole move: rename puts the source in place of an existing
    // target in a single step.
    if (::rename(source.c_str(), target.c_str()) == 0) {
        return 0;
    }
    // EXDEV is the one error that copying gets round. For any other, such as a missing permission,
    // the move ends here with the source still in place.
    if (errno != EXDEV) {
        return report_failure(streams, message::for_errno(errno));
    }
    // Another file system: copy beside the target, put the copy in its place
    // once it is whole, and only then remove the original. A failure leaves
    // both files as they were.
    // The copy's name is drawn fresh: a copy left by a MOVE that was killed
    // is not in the way.
    std::string copy;
    // The copy is made in the target's own directory so that the rename below stays within one
    // file system and cannot meet EXDEV again.
    if (const int failure = copy_to_new_file(source, parent_of(target), copy)) {
        // An empty name means there is no copy to clear away; otherwise a partly written one would
        // stay behind beside the target.
        if (!copy.empty()) {
            (void)::unlink(copy.c_str());
        }
        return report_failure(streams, message::for_errno(failure));
    }
    if (::rename(copy.c_str(), target.c_str()) != 0) {
        // Saved first, because the unlink that follows may overwrite errno and the user would then
        // get the wrong message.
        const int failure = errno;
        (void)::unlink(copy.c_str());
        return report_failure(streams, message::for_errno(failure));
    }
    // The source goes last, when its contents already stand under the target's name. If it cannot
    // be removed, that is reported and the file exists under both names.
    if (::unlink(source.c_str()) != 0) {
        return report_failure(streams, message::for_errno(errno));
    }
    return 0;
}

// MOVE of one directory to a name that does not exist yet renames it, as
// DOS 6 does; -1 when the source is no directory.
int rename_directory(const std::string& source, const std::string& target, const Streams& streams) {
    // A wildcard or a comma means a list of files, so the -1 sends the caller on to the ordinary
    // file move.
    if (has_wildcards(source) || source.find(',') != std::string::npos) {
        return -1;
    }
    const host::ResolvedPath from = host::resolve_dos_path(source, host::PathUse::existing);
    if (from.dos_error != 0 || !is_directory(from.host_path)) {
        return -1;
    }
    // An error of 0 means the target name already exists, be it a file or a directory.
    if (host::resolve_dos_path(target, host::PathUse::existing).dos_error == 0) {
        return report_failure(streams, message::access_denied);  // no directory into another
    }
    const host::ResolvedPath to = host::resolve_dos_path(target, host::PathUse::create);
    if (to.dos_error != 0) {
        return report_failure(streams, message::for_dos_error(to.dos_error));
    }
    // There is no copying fallback as in move_one: a directory bound for another file system fails
    // with the host's error.
    if (::rename(from.host_path.c_str(), to.host_path.c_str()) != 0) {
        return report_failure(streams, message::for_errno(errno));
    }
    return 0;
}

// The parameters of a command that takes `fewest` to `most` of them; false
// once the fault is reported (an unknown switch, too few or too many).
bool take_counted_parameters(const SimpleCommand& command, const Streams& streams,
                             std::string_view known_switches, std::size_t fewest, std::size_t most,
                             std::vector<std::string>& parameters) {
    std::string switches;  // the known ones change nothing here
    // take_parameters has already reported the unknown switch, so a second message here would be
    // one too many.
    if (!take_parameters(command, streams, known_switches, parameters, switches)) {
        return false;
    }
    if (parameters.size() < fewest) {
        report_failure(streams, message::required_parameter_missing);
        return false;
    }
    if (parameters.size() > most) {
        // This is the first surplus parameter: with `most` at 2 and the parameters A, B and C,
        // index 2 is C. The size check above guarantees that it exists.
        report_failure(streams, message::too_many_parameters, parameters[most]);
        return false;
    }
    return true;
}

// Asks before a whole directory is emptied and reads one line of answer from the command's input.
// Only an answer whose first character after blanks is Y or y counts as yes; an empty one, also
// from input that has ended, is a no.
bool confirmed(const Streams& streams) {
    write_line(streams.output, message::delete_all_warning);
    host::write_all(streams.output, message::are_you_sure.data(), message::are_you_sure.size());
    std::string answer;
    char c = 0;
    for (;;) {
        // One byte at a time, so nothing after the line end is consumed. With input from a pipe or
        // file, a larger read would swallow text meant for the next reader.
        const ssize_t count = ::read(streams.input, &c, 1);
        // A signal that interrupts the read does not end the question, unless a stop was
        // requested; then the loop is left instead of waiting on.
        if (count < 0 && errno == EINTR && !stop_requested()) {
            continue;
        }
        if (count <= 0 || c == '\n') {
            break;
        }
        answer += c;
    }
    write_line(streams.output, "");
    const std::size_t first = answer.find_first_not_of(" \t");
    return first != std::string::npos && (answer[first] == 'Y' || answer[first] == 'y');
}

// One device among the parameters is enough, on either side: `A.TXT NUL` and `NUL A.TXT` both give
// true.
bool names_device(const std::vector<std::string>& parameters) {
    for (const std::string& parameter : parameters) {
        if (dos_device(parameter).device != DosDevice::none) {
            return true;
        }
    }
    return false;
}

// COPY from or to a device: NUL reads as empty and swallows, CON is our own
// standard input or output, the ports are not ready.
int copy_with_device(const std::vector<std::string>& parameters, const Streams& streams) {
    const DeviceName from = dos_device(parameters[0]);
    // With one parameter there is no second name to look at, so the destination counts as no
    // device and is resolved as `.` further down.
    const DeviceName to = parameters.size() == 2 ? dos_device(parameters[1]) : DeviceName{};
    int copied = 0;
    // Every return below goes through this, so the count line is printed after a failure too. It
    // then shows 0, as `copied` is set only at the very end.
    const auto finish = [&](int status) {
        char line[64];
        std::snprintf(line, sizeof line, "%9d file(s) copied", copied);
        write_line(streams.output, line);
        return status;
    };
    if (from.device == DosDevice::unavailable) {
        return finish(report_failure(streams, device_not_ready_message(from, false)));
    }
    if (to.device == DosDevice::unavailable) {
        return finish(report_failure(streams, device_not_ready_message(to, true)));
    }
    // Two lists because of ownership: owned_inputs closes what was opened here, while `inputs`
    // holds plain numbers and may include streams.input, which is borrowed and must stay open.
    std::vector<host::UniqueFd> owned_inputs;
    std::vector<int> inputs;
    if (from.device == DosDevice::console) {
        inputs.push_back(streams.input);
    } else if (from.device == DosDevice::null) {
        // A failed open is stored like any other and is caught by the validity check in the loop
        // below.
        owned_inputs.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    } else {
        std::vector<std::string> sources;
        if (!collect_sources(parameters[0], streams, sources)) {
            return finish(1);
        }
        // All sources are opened before the target, so one that cannot be read is reported while
        // the target is still untouched.
        for (const std::string& source : sources) {
            // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since it
            // was found to be a regular file.
            host::UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (!file.valid()) {
                return finish(report_failure(streams, message::for_errno(errno)));
            }
            owned_inputs.push_back(std::move(file));
        }
    }
    for (const host::UniqueFd& input : owned_inputs) {
        if (!input.valid()) {
            return finish(report_failure(streams, message::for_errno(errno)));
        }
        inputs.push_back(input.get());
    }
    host::UniqueFd owned_target;
    // The starting value serves CON as destination. Like streams.input it is borrowed, so
    // owned_target stays empty in that case.
    int target = streams.output;
    if (to.device == DosDevice::null) {
        owned_target.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        target = owned_target.get();
    } else if (to.device == DosDevice::none) {
        Destination destination;
        if (!resolve_destination(parameters.size() == 2 ? parameters[1] : ".", streams,
                                 destination)) {
            return finish(1);
        }
        // `COPY CON` without a destination ends here: the missing name becomes `.`, which is a
        // directory.
        if (destination.is_directory) {
            // A device has no file name to give its copy.
            return finish(report_failure(streams, message::access_denied));
        }
        if (const int failure =
                open_output_file(destination.single.host_path, false, owned_target)) {
            return finish(report_failure(streams, message::for_errno(failure)));
        }
        target = owned_target.get();
    }
    // A failed open of /dev/null arrives here as a negative descriptor; the file branch has
    // already returned its own failure.
    if (target < 0) {
        return finish(report_failure(streams, message::for_errno(errno)));
    }
    // All inputs go into the same target one after another, so several files sent to CON come out
    // joined, in the order they were collected.
    for (const int input : inputs) {
        if (const int failure = copy_stream(input, target, from.device == DosDevice::console)) {
            return finish(report_failure(streams, message::for_errno(failure)));
        }
    }
    // Some write errors show up only at close, so its result decides whether the copy worked.
    // release gives up ownership first; otherwise the destructor would close the same number a
    // second time.
    if (owned_target.valid() && ::close(owned_target.release()) != 0) {
        return finish(report_failure(streams, message::for_errno(errno)));
    }
    // A file as destination counts as one copy, a device counts each input: three files sent to
    // NUL give 3, CON into a file gives 1.
    copied = to.device == DosDevice::none ? 1 : static_cast<int>(inputs.size());
    return finish(0);
}

}  // namespace

// Tries the directory rename first and otherwise moves files. All names are resolved before the
// first move, so a bad source or destination stops the command with nothing moved.
int move_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::vector<std::string> parameters;
    if (!take_counted_parameters(command, streams, "Y", 2, 2, parameters)) {
        return 1;
    }
    if (names_device(parameters)) {
        return report_failure(streams, message::access_denied);  // a device is no file to move
    }
    // Here 0 and 1 are final results, while -1 means that the source is no directory and the file
    // move below takes over.
    if (const int status = rename_directory(parameters[0], parameters[1], streams); status >= 0) {
        return status;
    }
    std::vector<std::string> sources;
    // With `A.TXT,B.TXT` each name is expanded in turn. If the second one matches nothing, A.TXT
    // stays where it is as well.
    for (const std::string& file_name : split_at_commas(parameters[0])) {
        if (!collect_sources(file_name, streams, sources)) {
            return 1;
        }
    }
    // Each non-empty part has either added a file or ended the command, so this is reached when no
    // part was left, as with a lone `,`.
    if (sources.empty()) {
        return report_failure(streams, message::required_parameter_missing);
    }
    Destination destination;
    if (!resolve_destination(parameters[1], streams, destination)) {
        return 1;
    }
    // MOVE does not join files as COPY does; with one target name, each move would replace the
    // file moved before it.
    if (!destination.is_directory && sources.size() > 1) {
        return report_failure(streams, message::multiple_to_single_file);
    }
    int status = 0;
    for (const std::string& source : sources) {
        host::ResolvedPath target = destination.single;
        if (destination.is_directory) {
            target = inside_directory(parameters[1], last_component(source));
            if (target.dos_error != 0) {
                status = report_failure(streams, message::for_dos_error(target.dos_error));
                continue;
            }
        }
        // move_one has reported the fault itself, so only the status is kept and the next file
        // gets its turn.
        if (move_one(source, target.host_path, streams) != 0) {
            status = 1;
        }
    }
    return status;
}

// Expands the name, asks if it covers everything, and then removes file by file. A refused or
// failed file is reported by name and does not keep the others from being deleted.
int delete_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::vector<std::string> parameters;
    if (!take_counted_parameters(command, streams, "", 1, 1, parameters)) {
        return 1;
    }
    if (names_device(parameters)) {
        return report_failure(streams, message::access_denied);
    }
    std::string file_name = parameters.front();
    // Only the last component matters here. If it has wildcards it is already a pattern, and the
    // lookup as a directory is skipped.
    if (!has_wildcards(split_file_name(file_name).name)) {
        const host::ResolvedPath named = host::resolve_dos_path(file_name, host::PathUse::existing);
        if (named.dos_error == 0 && is_directory(named.host_path)) {
            file_name += "\\*.*";  // a directory stands for all its files
        }
    }
    // Taken after a directory name has been extended, so `DEL C:\TMP` has the pattern `*.*` and
    // leads to the question below just as `DEL C:\TMP\*.*` does.
    const std::string pattern = split_file_name(file_name).name;
    const PatternMatches matches = expand_file_pattern(file_name);
    if (matches.dos_error != 0) {
        return report_failure(streams, message::for_dos_error(matches.dos_error));
    }
    const std::vector<std::string> files = regular_files(matches.paths);
    if (files.empty()) {
        return report_failure(streams, message::file_not_found);
    }
    // Asked only once there is something to delete, so an empty directory gives file not found
    // without a question. Answering no is a normal end with status 0.
    if ((pattern == "*.*" || pattern == "*") && !confirmed(streams)) {
        return 0;
    }
    int status = 0;
    for (const std::string& file : files) {
        // Has to be checked here, since unlink on the host goes by the permissions of the
        // directory and would remove a write-protected file.
        if (is_read_only(file)) {
            status = report_failure(streams, message::access_denied, last_component(file));
        } else if (::unlink(file.c_str()) != 0) {
            status = report_failure(streams, message::for_errno(errno), last_component(file));
        }
    }
    return status;
}

int copy_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::vector<std::string> parameters;
    if (!take_counted_parameters(command, streams, "ABVY", 1, 2, parameters)) {
        return 1;
    }
    if (names_device(parameters)) {
        return copy_with_device(parameters, streams);
    }
    int copied = 0;
    // Holds `copied` by reference and so prints the count as it stands at the call. The early
    // returns below call it too, to show 0 before they fail.
    const auto summary = [&] {
        char line[64];
        std::snprintf(line, sizeof line, "%9d file(s) copied", copied);
        write_line(streams.output, line);
    };
    std::vector<std::string> sources;
    if (!collect_sources(parameters[0], streams, sources)) {
        summary();
        return 1;
    }
    const std::string destination_name = parameters.size() == 2 ? parameters[1] : ".";
    Destination destination;
    if (!resolve_destination(destination_name, streams, destination)) {
        summary();
        return 1;
    }
    int status = 0;
    bool first_into_single = true;
    for (const std::string& source : sources) {
        host::ResolvedPath target = destination.single;
        if (destination.is_directory) {
            target = inside_directory(destination_name, last_component(source));
        }
        // This can only be an error from inside_directory: resolve_destination has already turned
        // away a single name that does not resolve.
        if (target.dos_error != 0) {
            status = report_failure(streams, message::for_dos_error(target.dos_error));
            continue;
        }
        // `COPY A.TXT` without a destination ends up here, because the target in `.` is the source
        // itself. It must be caught before the copy, which would otherwise read and write one
        // file.
        if (same_file(source, target.host_path)) {
            status = report_failure(streams, message::copied_onto_itself);
            continue;
        }
        if (is_read_only(target.host_path)) {
            status = report_failure(streams, message::access_denied);
            continue;
        }
        // Several files into one are joined, as DOS does.
        const CopyInto into = !destination.is_directory && !first_into_single ? CopyInto::appended
                                                                              : CopyInto::replaced;
        if (const int failure = copy_contents(source, target.host_path, into)) {
            status = report_failure(streams, message::for_errno(failure));
            continue;
        }
        // Joined files count as one: three sources into a directory give 3, three into ALL.TXT
        // give 1.
        if (destination.is_directory || first_into_single) {
            ++copied;
        }
        // Reached only after a successful copy. If the first source fails, the next one still
        // replaces the target rather than being added to its old contents.
        first_into_single = false;
    }
    summary();
    return status;
}

// Gives each match a new name within its own directory. Unlike DEL and COPY it does not narrow the
// matches to regular files.
int rename_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::vector<std::string> parameters;
    if (!take_counted_parameters(command, streams, "", 2, 2, parameters)) {
        return 1;
    }
    const std::string& new_name = parameters[1];
    // The new name must be a bare one: `B.TXT` is accepted, `C:\B.TXT` is not, so REN cannot move
    // a file elsewhere.
    if (new_name.find_first_of("\\/:") != std::string::npos) {
        return report_failure(streams, message::invalid_parameter);
    }
    const PatternMatches matches = expand_file_pattern(parameters[0]);
    if (matches.dos_error == host::dos_error::invalid_drive) {
        return report_failure(streams, message::invalid_drive);
    }
    if (matches.dos_error != 0 || matches.paths.empty()) {
        return report_failure(streams, message::duplicate_or_not_found);
    }
    int status = 0;
    for (const std::string& source : matches.paths) {
        // Without wildcards every match gets the same name. With `REN *.TXT A.BAK` the first file
        // becomes A.BAK, and the second is refused because that name is now taken.
        const std::string name = has_wildcards(new_name)
                                     ? renamed_by_pattern(last_component(source), new_name)
                                     : new_name;
        const std::string directory = parent_of(source);
        // Looked up afresh for each file, so names given earlier in this loop are seen. Case is
        // ignored because the host may hold `a.txt` where DOS would see A.TXT.
        const std::optional<std::string> existing = entry_ignoring_case(directory, name);
        // Only a change of letter case may land on the file itself.
        if (name.empty() || (existing && !same_file(*existing, source))) {
            status = report_failure(streams, message::duplicate_or_not_found);
            continue;
        }
        const std::string target = joined_path(directory, name);
        // The host's rename would replace an existing file without a word, which is why the lookup
        // above has to come first.
        if (::rename(source.c_str(), target.c_str()) != 0) {
            status = report_failure(streams, message::for_errno(errno));
        }
    }
    return status;
}

int type_command(const SimpleCommand& command, Session&, const Streams& streams) {
    std::vector<std::string> parameters;
    if (!take_counted_parameters(command, streams, "", 1, 1, parameters)) {
        return 1;
    }
    // Devices are dealt with before any path is resolved, so NUL and CON are not looked up as
    // files. NUL is empty and prints nothing.
    switch (const DeviceName device = dos_device(parameters.front()); device.device) {
        case DosDevice::null:
            return 0;
        case DosDevice::console:
            if (const int failure = copy_stream(streams.input, streams.output, true)) {
                return report_failure(streams, message::for_errno(failure));
            }
            return 0;
        case DosDevice::unavailable:
            return report_failure(streams, device_not_ready_message(device, false));
        case DosDevice::none:
            break;
    }
    const host::ResolvedPath resolved =
        host::resolve_dos_path(parameters.front(), host::PathUse::existing);
    if (resolved.dos_error != 0) {
        return report_failure(streams, message::for_dos_error(resolved.dos_error));
    }
    if (is_directory(resolved.host_path)) {
        return report_failure(streams, message::access_denied);
    }
    host::UniqueFd file;
    if (const int failure = open_input_file(resolved.host_path, InputTrust::any_owner, file)) {
        return report_failure(streams, message::for_errno(failure));
    }
    char buffer[65536];
    for (;;) {
        // Tested before each block, so a long file can be broken off between two reads; the status
        // is then 1.
        if (stop_requested()) {
            return 1;
        }
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            // Goes back to the top of the loop, where a signal that asked for a stop ends the
            // command and any other just leads to a new read.
            continue;
        }
        if (count < 0) {
            return report_failure(streams, message::for_errno(errno));
        }
        if (count == 0) {
            return 0;
        }
        std::string_view text(buffer, static_cast<std::size_t>(count));
        // A text file ends at its first Ctrl-Z.
        const std::size_t end_of_file = text.find('\x1a');
        // When no Ctrl-Z was found the length is npos and the whole block is kept. A block `AB`,
        // Ctrl-Z, `CD` prints AB, and the check below ends the command.
        const std::string_view kept = text.substr(0, end_of_file);
        if (!host::write_all(streams.output, kept.data(), kept.size())) {
            return report_failure(streams, message::write_failure);
        }
        if (end_of_file != std::string_view::npos) {
            return 0;
        }
    }
}

}  // namespace kevorta::command
