/*
 * Judges whether a logon with the given settings would be announced, printing its findings as it
 * goes and returning 0 or 1; when the sysop asks to hear it, a clean result leads on to a real run
 * of the door. The work is done on copies in a private scratch directory, except that --as-is has
 * the files judged from the node directory itself. The steps share one state object and their
 * order matters: filling the scratch node collects the drop file's notes, and the template must be
 * examined before the drop file, because the tokens it uses decide how serious a comma is. The
 * door's readers run in this process, with runtime errors turned into exceptions and then into
 * report lines, while the door and the speech programs run as children under temporary environment
 * settings.
 */
#include "logon/check.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "door/door_state.h"
#include "door/drop_file.h"
#include "door/template_expansion.h"
#include "logon/door_run.h"
#include "logon/drop_file_rewrite.h"
#include "logon/private_node.h"
#include "runtime/ascii_case.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/host/bundled_programs.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/unique_fd.h"
#include "runtime/log.h"
#include "setup/configuration.h"

namespace kevorta::logon {

namespace {

// The door's own steps run here in-process, on copies: an error they raise
// comes back as this instead of ending the check.
struct Raised {
    int number;
};
// Unwinding skips the door's own close of its files, so a catch of Raised calls
// close_all_files_after_error before the next step opens anything under the same file number.
[[noreturn]] void throw_raised(int number, std::uint32_t) {
    throw Raised{number};
}

// Findings go out at once and are not kept. Only problem() counts towards the result; warnings and
// notes leave a logon "ready".
class Report {
  public:
    void problem(const std::string& subject, const std::string& text) {
        ++problems_;
        say("problem: " + subject + ": " + text);
    }
    void warning(const std::string& subject, const std::string& text) {
        say("warning: " + subject + ": " + text);
    }
    void note(const std::string& subject, const std::string& text) {
        say("note: " + subject + ": " + text);
    }
    // Written by length, so a NUL byte in a quoted path or drop file line does not cut the message
    // short. The flush keeps these lines in order with whatever a child process writes to the same
    // output.
    void say(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    int problems() const { return problems_; }

  private:
    int problems_ = 0;
};

// A directory that already ends in a slash gets no second one: "/" and "x" give "/x". An empty
// directory also gives "/x", a path from the root, so the callers test speech_package for empty
// before joining a program name to it.
std::string joined(const std::string& directory, const std::string& name) {
    return !directory.empty() && directory.back() == '/' ? directory + name
                                                         : directory + "/" + name;
}

// Falls back to the number when the user has no passwd entry, so the advice in a message can still
// name somebody. The name is copied out at once, because getpwuid reuses its storage on the next
// call.
std::string user_name() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr) {
        return entry->pw_name;
    }
    return std::to_string(::geteuid());
}

std::string owner_name(uid_t owner) {
    if (const passwd* entry = ::getpwuid(owner); entry != nullptr) {
        return entry->pw_name;
    }
    return std::to_string(owner);
}

// Compares text by whole path components: "/a/b" holds "/a/b/c" but not "/a/bc". It resolves
// neither links nor "..", so both paths must have been through real_path first.
bool is_within(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root.back() == '/' || path[root.size()] == '/'));
}

// Line ends at the tail are dropped and inner ones become one blank per byte, so "a\r\nb\n" gives
// "a  b" with two blanks. This keeps a child's output on the single report line it is quoted in.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    for (char& byte : text) {
        if (byte == '\n' || byte == '\r') {
            byte = ' ';
        }
    }
    return text;
}

// Strips blanks but not tabs, in line with the item reader, which skips leading blanks of an
// unquoted item. A line of nothing but blanks gives an empty string.
std::string without_leading_blanks(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first);
}

// A setting changed for the children of one step, put back afterwards.
class Setting {
  public:
    // The name is held as a pointer and not copied, so it must outlive the object. The old value
    // is copied before the change, since setenv or unsetenv may invalidate what getenv returned. A
    // null value removes the variable.
    Setting(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name); old != nullptr) {
            previous_ = old;
        }
        if (value == nullptr) {
            (void)::unsetenv(name);
        } else {
            (void)::setenv(name, value, 1);
        }
    }
    ~Setting() {
        // A variable that was unset is unset again and not left empty; the optional keeps the two
        // apart. Settings declared in one scope are undone in reverse order, so two on the same
        // name would still end at the first value.
        if (previous_) {
            (void)::setenv(name_, previous_->c_str(), 1);
        } else {
            (void)::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a later change.
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

// The current directory for one in-process step of the door's.
class InDirectory {
  public:
    explicit InDirectory(const std::string& directory)
        : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // The member initialiser has already opened the old directory by now; after the chdir "."
        // would mean the new one. When chdir fails the process stays where it was and entered()
        // says so.
        entered_ = ::chdir(directory.c_str()) == 0;
    }
    ~InDirectory() {
        // Going back through the descriptor works even when the old directory has been renamed
        // meanwhile, which a saved path would not.
        if (previous_.valid()) {
            (void)!::fchdir(previous_.get());
        }
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;
    bool entered() const { return entered_; }

  private:
    host::UniqueFd previous_;
    bool entered_ = false;
};

// The state the checks hand to one another. It is an aggregate that run_check fills by position,
// so a field added or moved here must be matched in the braces there. It holds the Logon by
// reference, which must outlive it.
struct Checker {
    const Logon& logon;
    Report report;
    std::string scratch;     // the check's own directory
    std::string check_node;  // KEVORTA_NODE of the check's own speech load
    // What the last fill reported about the drop file; stays empty under --as-is.
    std::vector<std::string> drop_notes;
    std::set<int> tokens;  // the entries the template's tokens select

    const NodeFiles& files() const { return logon.files; }
    const std::string& node_directory() const { return logon.files.node_directory; }

    // Fills a directory as the door's private node and returns the failure text, empty on success.
    // The notes are replaced and not appended, so the second fill, made by dry_run, does not
    // double them.
    std::string fill(const std::string& directory) {
        std::vector<std::string> notes;
        std::string failure = fill_private_node(files(), directory, !logon.options.as_is, notes);
        if (!logon.options.as_is) {
            drop_notes = notes;
        }
        return failure;
    }

    // ---- the configuration ----

    void check_configuration(const std::string& from) {
        const std::string& file = files().configuration;
        if (file.empty()) {
            report.problem(joined(node_directory(), configuration_name),
                           "missing; run ke-vorta-setup in " + node_directory() +
                               " (or name the node with --node DIR)");
            return;
        }
        std::string bytes;
        if (::access(file.c_str(), R_OK) != 0 || read_regular_file(file, bytes) != 0) {
            report.problem(file, "cannot be read; make it readable by " + user_name());
            return;
        }
        const std::vector<std::string> lines = drop_file_lines_of(bytes);
        // The size test comes first: with two lines there is at least one byte, so back() has
        // something to look at. "A\r\nB" has two lines and still fails here, because its second
        // line is never ended.
        if (lines.size() < 2 || (bytes.back() != '\r' && bytes.back() != '\n')) {
            report.problem(file,
                           "needs two paths, each on a line of its own ending in a line break (the "
                           "door stops with error 62); run ke-vorta-setup in " +
                               node_directory());
            return;
        }
        // The values as the door reads them, in the directory it runs in.
        Configuration configuration;
        {
            // The scope ends right after the reading, so the directory is put back before the
            // values are judged; the early return in the catch puts it back as well.
            const InDirectory in(from);
            try {
                configuration = read_configuration();
            } catch (const Raised& raised) {
                close_all_files_after_error();
                report.problem(file, "the door stops with error " + std::to_string(raised.number) +
                                         " reading it (" +
                                         std::string(error_meaning(raised.number)) +
                                         "); run ke-vorta-setup in " + node_directory());
                return;
            }
        }
        struct Entry {
            const char* name;
            std::string raw_line;
            std::string value;
        };
        // The raw lines are kept beside the values because the reader drops what follows a comma,
        // so the value alone cannot show that anything was lost.
        const Entry entries[] = {
            {"speech directory", without_leading_blanks(lines[0]),
             configuration.speech_package_path.bytes()},
            {"door directory", without_leading_blanks(lines[1]), configuration.door_path.bytes()}};
        for (const Entry& entry : entries) {
            const std::string name = entry.name;
            // A line C:\BBS,OLD would be read as C:\BBS, a path that may well exist, so it has to
            // be caught on the raw line. A line that starts with a quote is read whole and may
            // hold commas. front() is reached only after a comma was found, so the line is not
            // empty.
            if (entry.raw_line.find(',') != std::string::npos && entry.raw_line.front() != '"') {
                report.problem(file, "the " + name + " \"" + entry.raw_line +
                                         "\" holds a comma: the door reads only what comes "
                                         "before it; use a path without commas and run "
                                         "ke-vorta-setup");
                continue;
            }
            const std::string& path = entry.value;
            // Must come before the tests below, which look at the first character of the path.
            if (path.empty()) {
                report.problem(
                    file, "the " + name + " is empty; run ke-vorta-setup in " + node_directory());
                continue;
            }
            if (path.find(' ') != std::string::npos) {
                report.problem(file, "the " + name + " \"" + path +
                                         "\" holds a blank, which the door's commands cannot take "
                                         "(a blank at its end counts); use a path without blanks "
                                         "and run ke-vorta-setup");
                continue;
            }
            // A letter and a colon are enough to count as a DOS path, so "C:\SPEECH" passes
            // without a leading slash.
            const bool drive =
                path.size() >= 2 && path[1] == ':' &&
                ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
            // Under --as-is a relative path is let through, because the door then runs in the real
            // node directory and the path is taken from there. In a private node the same path
            // would point into a directory made for one logon.
            if (!logon.options.as_is && !drive && path.front() != '/') {
                report.problem(file, "the " + name + " \"" + path +
                                         "\" is not a full path, so it is taken from the door's "
                                         "private node; write it as /srv/bbs/speech or C:\\SPEECH "
                                         "and run ke-vorta-setup");
                continue;
            }
            // Where the door's CD takes its commands: the DOS name rules,
            // from the directory the door runs in.
            std::string resolved;
            {
                const InDirectory in(from);
                const host::ResolvedPath found =
                    host::resolve_dos_path(path, host::PathUse::existing);
                struct stat status {};
                // The DOS error is tested first, since host_path means something only when the
                // name was resolved. stat follows links, so a link to a directory counts as a
                // directory.
                if (found.dos_error == 0 && ::stat(found.host_path.c_str(), &status) == 0 &&
                    S_ISDIR(status.st_mode)) {
                    // Links are resolved here so that is_within can compare plain text later; if
                    // that fails the unresolved path is used.
                    resolved = real_path(found.host_path).value_or(found.host_path);
                }
            }
            if (resolved.empty()) {
                // The entry's name also picks the message and the further checks, so its text must
                // stay the same in the table above and in both comparisons.
                if (name == "speech directory") {
                    report.problem(file, "the speech directory \"" + path +
                                             "\" does not exist; make it (mkdir -p) before the "
                                             "door runs");
                } else {
                    report.problem(file, "the door directory \"" + path +
                                             "\" does not exist, so the door's last command "
                                             "fails; make it, or run ke-vorta-setup");
                }
                continue;
            }
            // The door directory needs no more than to exist, while the speech directory receives
            // FINAL.TXT and has its programs looked up, so it is examined further.
            if (name == "speech directory") {
                check_speech_directory(resolved);
            }
        }
    }

    // Expects a resolved, existing directory. A place inside the package or one that cannot be
    // written ends the examination, since the later advice would not apply there; open permissions
    // and a foreign owner are reported together, and the search for programs still follows.
    void check_speech_directory(const std::string& directory) {
        // The package's own directory is replaced by every upgrade, and the
        // BBS user should not be able to change the programs in it.
        for (const std::string& package :
             {logon.speech_package, joined(logon.own_directory, "../lib/ke-vorta")}) {
            // A package path that is empty or does not resolve gives no root and is skipped. The
            // second candidate is tried as well, so an installed package is recognised even when
            // speech_package is empty.
            const std::optional<std::string> root =
                package.empty() ? std::nullopt : real_path(package);
            if (root && is_within(directory, *root)) {
                report.problem(directory,
                               "the speech directory is in the speech package's own install "
                               "directory " +
                                   *root +
                                   ", which belongs to the package; make a directory of your own "
                                   "(mkdir -p /srv/bbs/speech) and name it with ke-vorta-setup");
                return;
            }
        }
        const std::string user = user_name();
        // Putting a file into a directory takes both rights, write to change its entries and
        // search to reach them.
        if (::access(directory.c_str(), W_OK | X_OK) != 0) {
            report.problem(directory, "the speech directory cannot be written by " + user +
                                          ", so FINAL.TXT cannot be moved there; chown " + user +
                                          " " + directory + ", or chmod u+w " + directory);
            return;
        }
        struct stat status {};
        if (::stat(directory.c_str(), &status) != 0) {
            return;
        }
        // The mask 022 is the write bit of the group and of others: mode 0775 leaves 020 and is
        // reported, mode 0755 leaves 0.
        if ((status.st_mode & 022) != 0) {
            report.problem(directory,
                           "group or others can write in the speech directory, so anyone could "
                           "put a program or a FINAL.TXT there that the commands would take; "
                           "chmod go-w " +
                               directory);
        }
        // Root is accepted as an owner beside the user who runs the check.
        if (status.st_uid != ::geteuid() && status.st_uid != 0) {
            report.problem(directory, "the speech directory belongs to " +
                                          owner_name(status.st_uid) +
                                          ", another user; give it to " + user + " (chown)");
        }
        // Three names with three endings make nine to look for, in any letter case, so "read.com"
        // is found too. The first hit ends the search: one is enough to make the directory a
        // problem.
        for (const char* program : {"SBTALKER", "READ", "REMOVE"}) {
            for (const char* extension : {"", ".COM", ".EXE"}) {
                const std::optional<std::string> planted =
                    host::find_entry_ignoring_case(directory, std::string(program) + extension);
                if (planted) {
                    report.problem(joined(directory, *planted),
                                   "a program of the speech package's name in the speech "
                                   "directory is run instead of the package, or refused; remove "
                                   "it");
                    return;
                }
            }
        }
    }

    // ---- the template ----

    // The entries the template's tokens select, by the door's own expansion
    // over items that each name their number.
    void find_tokens() {
        // Each item given to the expansion is its own number between two marker bytes, so the
        // numbers can be read back out of the expanded text. Any failure on the way is silent and
        // leaves tokens empty or partly filled, which later makes a comma in the drop file a
        // warning and not a problem.
        if (files().template_file.empty()) {
            return;
        }
        const std::string directory = joined(scratch, "tokens");
        if (::mkdir(directory.c_str(), 0700) != 0) {
            return;
        }
        std::string bytes;
        if (read_regular_file(files().template_file, bytes) != 0) {
            return;
        }
        {
            const InDirectory in(directory);
            // The expansion writes FINAL.TXT to the current directory, so without this test a
            // failed chdir would have it write wherever the check was started.
            if (!in.entered()) {
                return;
            }
            DropItems items;
            for (std::size_t entry = 1; entry <= drop_item_count; ++entry) {
                // The marker is a literal of its own: digits written directly after \x01 would be
                // taken as part of the escape. Entry 14 becomes 01h, "14", 02h.
                items[entry] = Text("\x01" + std::to_string(entry) + "\x02");
            }
            // Raised is a plain struct and not a std::exception, so both handlers are needed: one
            // for the door's errors, one for the library's, such as those of stoi.
            try {
                std::string spoken;
                {
                    // The template as the door opens it, from a copy of ours.
                    const int file =
                        ::open("TEMPLATE.TXT", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                    if (file < 0) {
                        return;
                    }
                    (void)!::write(file, bytes.data(), bytes.size());
                    (void)::close(file);
                }
                // The expanded text also comes back through the third argument, so FINAL.TXT need
                // not be read. If the expansion raises an error, the loop below never runs and
                // tokens stays empty.
                expand_template(Text("TEMPLATE.TXT"), items, &spoken);
                for (std::size_t at = spoken.find('\x01'); at != std::string::npos;
                     at = spoken.find('\x01', at + 1)) {
                    const std::size_t end = spoken.find('\x02', at);
                    if (end != std::string::npos) {
                        // A template holding 01h bytes of its own can put something other than a
                        // number here; stoi then throws, and the tokens inserted so far are kept.
                        // A token that selects no entry expands to an empty one and leaves no
                        // marker.
                        tokens.insert(std::stoi(spoken.substr(at + 1, end - at - 1)));
                    }
                }
            } catch (const Raised&) {
                // The dry run shows the door's error.
                close_all_files_after_error();
            } catch (const std::exception&) {
            }
        }
        (void)remove_private_directory(directory);
    }

    void check_template(const std::string& template_from) {
        const std::string& file = files().template_file;
        if (file.empty()) {
            // A name that is no host file (a DOS name, a device such as
            // NULL:): whether the door opens it, by the door's own file
            // services, from where the door runs.
            const InDirectory in(template_from);
            try {
                // Opening it for input is the whole test, so it is closed again unread.
                open_file(1, Text(files().template_name), Text("I"));
                close_file(1);
            } catch (const Raised& raised) {
                close_all_files_after_error();
                report.problem(
                    files().template_name,
                    "no such template (the door stops with error " + std::to_string(raised.number) +
                        "); name a template file, from here or from " + node_directory());
            }
            return;
        }
        std::string bytes;
        if (::access(file.c_str(), R_OK) != 0 || read_regular_file(file, bytes) != 0) {
            report.problem(file, "the template cannot be read; make it readable by " + user_name());
            return;
        }
        // An empty template passes this test, and the guard keeps back() off an empty string.
        if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') {
            report.problem(file,
                           "the template's last line has no line break (the door stops with error "
                           "62); end it with Enter");
        }
        // Must be done before check_drop_file, which compares its line numbers with the tokens
        // found here.
        find_tokens();
        // Judged by the entry reached and not by the spelling: the expansion rounds, so "*13.6"
        // selects entry 14 and is caught as well.
        if (tokens.count(14) != 0) {
            report.warning(file,
                           "the template uses *14, the caller's password line: it would be spoken "
                           "aloud; take it out");
        }
    }

    // ---- the drop file ----

    // A drop file of another format, by its name or its first line: the
    // warning to give, empty for what looks like DOOR.SYS.
    static std::string other_format(const std::string& path,
                                    const std::vector<std::string>& lines) {
        // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is taken as the
        // name.
        const std::string name = upper_ascii(path.substr(path.rfind('/') + 1));
        const auto format = [](const std::string& kind) {
            return "this is a " + kind + " drop file, not DOOR.SYS";
        };
        if (name == "DOOR32.SYS" || name == "CHAIN.TXT") {
            return format(name);
        }
        // Eleven is the length of DORINFO and .DEF together, so the two tests cannot overlap and
        // the size - 4 cannot wrap below zero. DORINFO1.DEF has twelve characters and matches.
        if (name.rfind("DORINFO", 0) == 0 && name.size() >= 11 &&
            name.compare(name.size() - 4, 4, ".DEF") == 0) {
            return format(name);
        }
        std::string first = without_leading_blanks(lines.empty() ? std::string() : lines[0]);
        while (!first.empty() && first.back() == ' ') {
            first.pop_back();
        }
        // Setting bit 20h turns an ASCII capital into its small letter, so COM, Com and com are
        // alike. At least four characters are asked for, leaving room for a digit after the name.
        const bool com = first.size() >= 4 && (first[0] | 0x20) == 'c' &&
                         (first[1] | 0x20) == 'o' && (first[2] | 0x20) == 'm';
        std::size_t at = 3;
        while (com && at < first.size() && first[at] >= '0' && first[at] <= '9') {
            ++at;
        }
        // At least one digit must follow, then the end or a single closing colon. For "COM1:" the
        // scan stops at 4, finds the colon there and 4 + 1 is the length, so it passes; "COM:" and
        // "COM1:9600" do not.
        if (com && at > 3 && (at == first.size() || (first[at] == ':' && at + 1 == first.size()))) {
            return "";
        }
        // DOOR32.SYS starts with the connection type (0 local, 1 serial,
        // 2 telnet) and its handle.
        const std::string second = lines.size() > 1 ? without_leading_blanks(lines[1]) : "";
        // Both lines have to fit, for example "2" and then "7". A lone digit followed by text
        // falls through to the general message below.
        if (first.size() == 1 && first[0] >= '0' && first[0] <= '2' && !second.empty() &&
            second.find_first_not_of("0123456789 ") == std::string::npos) {
            return format("DOOR32.SYS");
        }
        return "line 1 is not COM<n> (or COM<n>:) as in DOOR.SYS, so this is no DOOR.SYS drop "
               "file";
    }

    // In the usual mode the door reads a rewritten copy, so it is enough to report the format and
    // the notes of the rewrite. Under --as-is the door reads the file untouched, and the tests for
    // empty lines, commas and a short file apply.
    void check_drop_file() {
        const std::string& file = files().drop_file;
        if (file.empty()) {
            report.problem(files().location,
                           "no drop file (DOOR.SYS); the BBS writes one at each logon; for a dry "
                           "run copy the sample one there (share/ke-vorta/examples/DOOR.SYS)");
            return;
        }
        std::string bytes;
        if (::access(file.c_str(), R_OK) != 0 || read_regular_file(file, bytes) != 0) {
            report.problem(file,
                           "the drop file cannot be read; the BBS must run the door as a "
                           "user that can read it");
            return;
        }
        const std::vector<std::string> lines = drop_file_lines_of(bytes);
        // A wrong format is a warning: the door can still read such a file and speak, though the
        // facts would be other ones.
        if (const std::string format = other_format(file, lines); !format.empty()) {
            report.warning(file, format +
                                     ": the door reads its lines as DOOR.SYS items, so the "
                                     "tokens would say other facts; have the BBS write DOOR.SYS");
        }
        if (!logon.options.as_is) {
            for (const std::string& line : drop_notes) {
                report.note(file, line);
            }
            return;
        }
        if (const std::string refusal = as_is_refusal(files()); !refusal.empty()) {
            report.problem(file, refusal + "; leave out --as-is, or name the node directory");
            return;
        }
        // Lines beyond drop_file_lines are left out here and in the comma test below, as no item
        // is taken from them.
        bool empty_line = false;
        for (std::size_t line = 0; line < lines.size() && line < drop_file_lines; ++line) {
            empty_line = empty_line || lines[line].empty();
        }
        // One CR anywhere in the file is enough to pass this test. With LF alone, "A\n\nB" would
        // give B as item 2 and not as item 3.
        if (bytes.find('\r') == std::string::npos && empty_line) {
            report.problem(file,
                           "LF line ends with an empty line: under --as-is the door "
                           "swallows the empty line and every later item moves; leave out "
                           "--as-is");
        }
        // A comma moves the tokens from its line on; one past every token
        // the template uses changes nothing that is said.
        const int highest = tokens.empty() ? 0 : *tokens.rbegin();
        for (std::size_t index = 0; index < lines.size() && index < drop_file_lines; ++index) {
            const std::string line = without_leading_blanks(lines[index]);
            // The empty test protects front(). A line starting with a quote is read as one item,
            // commas included.
            if (line.empty() || line.front() == '"' || line.find(',') == std::string::npos) {
                continue;
            }
            const std::string number = std::to_string(index + 1);
            if (highest >= static_cast<int>(index + 1)) {
                report.problem(file, "line " + number +
                                         " holds a comma: under --as-is the door reads it as two "
                                         "items and every later token moves by one; leave out "
                                         "--as-is");
            } else {
                report.warning(file, "line " + number +
                                         " holds a comma: under --as-is every "
                                         "token from " +
                                         number +
                                         " on moves by one (this template uses none); leave out "
                                         "--as-is");
            }
        }
        // The door's own reading of the 52 items.
        const InDirectory in(node_directory());
        try {
            DropItems items;
            // The items are thrown away; the call is made to see whether it raises an error. It
            // opens the drop file from the current directory, hence the change to the node
            // directory just above.
            load_drop_file(items);
        } catch (const Raised& raised) {
            close_all_files_after_error();
            report.problem(file, "the door stops with error " + std::to_string(raised.number) +
                                     " reading it (" + std::string(error_meaning(raised.number)) +
                                     "; it needs 52 items); leave out --as-is");
        }
    }

    // ---- the settings ----

    void check_log() {
        const char* log = ::getenv("KEVORTA_LOG");
        // A variable set to nothing counts as unset.
        if (log == nullptr || *log == '\0') {
            return;
        }
        const std::string file = absolute_path(log);
        // A log that is refused costs the sysop the log and not the announcement, so this is a
        // warning. The path is made absolute for the test but shown as it was set.
        if (const std::string refusal = log_file_refusal(file); !refusal.empty()) {
            report.warning(log, "KEVORTA_LOG is not used: " + refusal);
        }
    }

    void check_read_setting() {
        const char* value = ::getenv("KEVORTA_READ");
        // Only an unset variable takes the default. One set to nothing is reported, as is another
        // letter case such as "Spoken".
        const std::string read = value == nullptr ? "spoken" : value;
        if (read != "spoken" && read != "queued") {
            report.problem("KEVORTA_READ", "must be spoken or queued, not " + read +
                                               ": READ would fail at every logon");
        }
    }

    // ---- what the door would write ----

    void dry_run() {
        // Runs the real door on a fresh node of copies with its commands disabled, then prints the
        // text that READ would speak. The same path served the earlier checks and has to be gone
        // by now, or mkdir fails.
        const std::string work = joined(scratch, "node");
        if (::mkdir(work.c_str(), 0700) != 0 || !fill(work).empty()) {
            report.problem(work, "cannot make a scratch node");
            return;
        }
        ChildResult door;
        {
            // The door's commands do nothing: the wrapper itself stands in
            // for the command processor.
            const std::string own_program = host::own_executable_path();
            // The settings and the descriptor last to the end of this block, so they hold for the
            // whole run of the door and are undone before READ is started.
            const Setting command_processor("COMSPEC", own_program.c_str());
            const Setting null_commands(null_commands_variable, "1");
            const Setting no_dump("KEVORTA_SCREEN_DUMP", nullptr);
            // With empty input the door cannot wait for the keyboard or take what the sysop types.
            const host::UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            door = run_child({logon.door,
                              {logon.door, private_template_name(files())},
                              work,
                              nothing.get(),
                              false,
                              true,
                              ""});
        }
        if (door.status != 0) {
            report.problem(node_directory(), "the door stops with status " +
                                                 std::to_string(door.status) +
                                                 " (see the error numbers in ke-vorta(1)); fix "
                                                 "the problems above");
            return;
        }
        const std::string final_text = joined(work, "FINAL.TXT");
        std::string bytes;
        // The bytes prove that the door wrote the file and also serve as the text to show if READ
        // cannot print it.
        if (read_regular_file(final_text, bytes) != 0) {
            report.problem(node_directory(), "the door wrote no FINAL.TXT");
            return;
        }
        std::string text;
        bool printed = false;
        if (!logon.speech_package.empty()) {
            const std::string no_driver = joined(scratch, "no-driver");
            (void)::mkdir(no_driver.c_str(), 0700);
            // Both variables lead to a new, empty directory, so that printing does not depend on a
            // speech driver already loaded on this host.
            const Setting runtime("KEVORTA_RUNTIME_DIR", no_driver.c_str());
            const Setting xdg("XDG_RUNTIME_DIR", no_driver.c_str());
            const host::UniqueFd input(::open(final_text.c_str(), O_RDONLY | O_CLOEXEC));
            const std::string read = joined(logon.speech_package, "READ");
            const ChildResult print =
                run_child({read, {read, "--print"}, scratch, input.get(), true, false, ""});
            // The output is shown only after a successful end; otherwise the plain lines of
            // FINAL.TXT stand in below.
            if (print.status == 0) {
                text = one_line(print.output);
                printed = true;
            }
        }
        // The fallback joins the lines with blanks and leaves the words as the door wrote them.
        // Empty lines at the start add nothing, while one in the middle leaves two blanks: "A", ""
        // and "B" give "A  B".
        if (!printed) {
            for (const std::string& line : drop_file_lines_of(bytes)) {
                text += (text.empty() ? "" : " ") + line;
            }
        }
        report.say("would say: " + text);
    }

    // ---- the speech driver ----

    ChildResult speech_program(const char* program, std::vector<std::string> arguments, bool merge,
                               const std::string& errors = "") {
        const std::string path = joined(logon.speech_package, program);
        arguments.insert(arguments.begin(), path);
        const Setting node("KEVORTA_NODE", check_node.c_str());
        const host::UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        return run_child({path, arguments, scratch, nothing.get(), true, merge, errors});
    }

    // Loads the driver, tests the sound route and unloads it. A failed load returns at once, as
    // there is nothing to test or unload, but a failed route goes on, so that the driver is still
    // removed.
    void check_driver() {
        if (logon.speech_package.empty()) {
            report.problem(logon.own_directory,
                           "the speech package (SBTALKER, READ, REMOVE) is "
                           "missing beside the door; reinstall");
            return;
        }
        const ChildResult load = speech_program("SBTALKER", {"/DBLASTER"}, true);
        if (load.status != 0) {
            report.problem(joined(logon.speech_package, "SBTALKER"),
                           "the speech driver does not load (" + one_line(load.output) +
                               "); check KEVORTA_SPEECH, KEVORTA_VOICE and the sound device");
            return;
        }
        // The route is the same whenever READ ends; check_read_setting
        // judges that setting.
        const std::string errors = joined(scratch, "route-errors");
        ChildResult route;
        {
            const Setting spoken("KEVORTA_READ", "spoken");
            route = speech_program("READ", {"--check"}, false, errors);
        }
        if (!route.output.empty()) {
            std::string output = route.output;
            // say() ends the line itself, so one line end is taken off to avoid an empty line in
            // the report.
            if (output.back() == '\n') {
                output.pop_back();
            }
            report.say(output);
        }
        if (route.status != 0) {
            std::string said;
            (void)read_regular_file(errors, said);
            // The first line with READ's own prefix is preferred, without its six characters:
            // "READ: no device" gives "no device". Lines from elsewhere, such as a sound library,
            // are used only when READ itself gave none.
            std::string reason;
            const std::vector<std::string> lines = drop_file_lines_of(said);
            for (const std::string& line : lines) {
                if (line.rfind("READ: ", 0) == 0) {
                    reason = line.substr(6);
                    break;
                }
            }
            if (reason.empty() && !lines.empty()) {
                reason = lines[0];
            }
            const char* speech = ::getenv("KEVORTA_SPEECH");
            // Searching backwards from position 0 can match nowhere else, so this is a test for
            // the prefix. The setting decides the advice: a WAV route fails over its directory,
            // another one over the sound server or device.
            if (speech != nullptr && std::string_view(speech).rfind("wav:", 0) == 0) {
                report.problem("sound", reason +
                                            "; a logon would not be heard: the WAV directory of "
                                            "KEVORTA_SPEECH must exist and be writable by this "
                                            "user");
            } else {
                report.problem("sound", reason +
                                            "; a logon would not be heard: check PULSE_SERVER (a "
                                            "running sound server whose socket this user may "
                                            "reach) and PULSE_SINK, or the ALSA device; see "
                                            "\"Sound on a BBS host\" in the README");
            }
        }
        const ChildResult unload = speech_program("REMOVE", {}, true);
        if (unload.status != 0) {
            report.problem(joined(logon.speech_package, "REMOVE"),
                           "the speech driver does not unload (" + one_line(unload.output) + ")");
        }
    }
};

// The first reason the speech package logged for a text not spoken, in the
// log from byte `offset` on: "<time> <program>[<pid>] [<node>] <message>".
std::string first_speech_failure(const std::string& log, std::size_t offset) {
    std::string bytes;
    if (read_regular_file(log, bytes) != 0 || bytes.size() <= offset) {
        return "";
    }
    for (const std::string& line : drop_file_lines_of(std::string_view(bytes).substr(offset))) {
        // For "12:00 READ[77] [1] text not spoken: no device" the first blank is at 5, and the
        // program name is compared from 6 on.
        const std::size_t program = line.find(' ');
        if (program == std::string::npos) {
            continue;
        }
        bool speech = false;
        for (const char* name : {"SBTALKER[", "READ[", "REMOVE["}) {
            speech = speech || line.compare(program + 1, std::string_view(name).size(), name) == 0;
        }
        const std::size_t node = line.find("] [", program);
        // The search starts past "] [", inside the node's name, so that the bracket closing the
        // pid is not taken for the one before the message.
        const std::size_t message = node == std::string::npos ? node : line.find("] ", node + 3);
        if (!speech || message == std::string::npos) {
            continue;
        }
        std::string text = line.substr(message + 2);
        if (text.rfind("text not spoken: ", 0) == 0) {
            // 17 is the length of "text not spoken: ", the closing blank included; what remains is
            // the bare reason.
            text = text.substr(17);
        }
        // These lines report progress and not a failure. Left in, the first of them would be
        // returned in place of the reason that follows.
        if (text.rfind("text handed to", 0) == 0 || text.rfind("speech driver", 0) == 0 ||
            text.rfind("Speech driver", 0) == 0) {
            continue;
        }
        return text;
    }
    return "";
}

// Runs the door for real and returns 0, 1 when no private node can be made, or the door's own
// status. The environment is changed for good here, since run_check returns straight after this.
int say_it(const Logon& logon) {
    // The sysop is here to hear it: READ ends only when it has been spoken,
    // so a sound that fails later cannot pass for "announced".
    (void)::setenv("KEVORTA_READ", "spoken", 1);
    // The speech package's reasons go to a log this run reads back; the
    // sysop's own log, when set, gets them as always.
    std::string say_log;
    // The length of the log before the run, so that failures of earlier logons are not quoted. A
    // log that does not exist yet leaves it at 0.
    std::size_t offset = 0;
    // Declared outside the branch that makes it, because the log inside is read only after the
    // door has ended.
    PrivateDirectory own_log_directory;
    if (const char* log = ::getenv("KEVORTA_LOG"); log != nullptr && *log != '\0') {
        say_log = absolute_path(log);
        struct stat status {};
        if (::stat(say_log.c_str(), &status) == 0) {
            offset = static_cast<std::size_t>(status.st_size);
        }
    } else if (own_log_directory.make(joined(
                   logon.runtime_directory, private_name(PrivateKind::check, logon.anchor))) == 0) {
        say_log = joined(own_log_directory.path(), "say.log");
        (void)::setenv("KEVORTA_LOG", say_log.c_str(), 1);
    }
    int ending_signal = 0;
    ChildResult door;
    const NodeFiles& files = logon.files;
    if (logon.options.as_is) {
        door = run_door_as_is(
            logon.door, files.node_directory,
            files.template_file.empty() ? files.template_name : files.template_file, ending_signal);
    } else {
        // The node belongs to this block, and run_door returns before the block ends, so the
        // directory is there for as long as the door uses it.
        PrivateDirectory node;
        std::vector<std::string> notes;
        // The directory is made first and filled only if that worked, as the fill needs its path.
        if (node.make(joined(logon.runtime_directory,
                             private_name(PrivateKind::node, logon.anchor))) != 0 ||
            !fill_private_node(files, node.path(), true, notes).empty()) {
            std::printf("not announced: cannot make a private node in %s\n",
                        logon.runtime_directory.c_str());
            return 1;
        }
        // Descriptor 0 hands the door this process's own input, where the dry run gave it
        // /dev/null.
        door = run_door({logon.door,
                         {logon.door, private_template_name(files)},
                         node.path(),
                         0,
                         false,
                         true,
                         ""},
                        ending_signal);
    }
    const std::string reason = say_log.empty() ? "" : first_speech_failure(say_log, offset);
    if (door.status != 0) {
        std::string line =
            "not announced: the door ended with status " + std::to_string(door.status);
        if (!reason.empty()) {
            line += ": " + reason;
        }
        std::printf("%s\n", line.c_str());
        // The door's status is passed on, so the caller can tell its error numbers apart.
        return door.status;
    }
    std::printf("ok: announced\n");
    return 0;
}

}  // namespace

// Returns 0 when a logon would be announced and 1 when problems were found or no scratch directory
// could be made; with the say option a run without problems returns the result of say_it instead.
int run_check(const Logon& logon) {
    // Installed before any step, because the checks rely on runtime errors arriving as Raised.
    set_fatal_error_handler(throw_raised);
    Checker checker{logon, {}, {}, {}, {}, {}};
    PrivateDirectory scratch;
    if (const int failure = scratch.make(
            joined(logon.runtime_directory, private_name(PrivateKind::check, logon.anchor)))) {
        std::fprintf(stderr, "ke-vorta-logon: cannot make a scratch directory in %s: %s\n",
                     logon.runtime_directory.c_str(), std::strerror(failure));
        return 1;
    }
    checker.scratch = scratch.path();
    // Names the check's node after the anchor and a path in scratch, which keeps it apart from the
    // sysop's own node.
    checker.check_node = logon.anchor.text() + ":" + joined(scratch.path(), "node");

    const std::string work = joined(scratch.path(), "node");
    // A failure here is not reported, nor is that of the fill: dry_run makes and fills the same
    // directory again and reports it then.
    if (::mkdir(work.c_str(), 0700) == 0) {
        (void)checker.fill(work);
    }
    // The door is judged from where it would run: the real node directory under --as-is, the
    // filled copy otherwise.
    checker.check_configuration(logon.options.as_is ? logon.files.node_directory : work);
    checker.check_template(logon.options.as_is ? logon.files.node_directory : work);
    checker.check_drop_file();
    checker.check_log();
    checker.check_read_setting();
    (void)remove_private_directory(work);
    // The node used so far has just been removed, because the dry run makes its own under the same
    // name and must not find what the earlier steps left.
    checker.dry_run();
    checker.check_driver();
    // Tested after all the steps have run, so the sysop sees every finding of one run together.
    // With a problem open the door is not started even if the say option was given.
    if (checker.report.problems() > 0) {
        checker.report.say("not ready: " + std::to_string(checker.report.problems()) +
                           " problem(s); a logon would not be announced");
        return 1;
    }
    if (logon.options.say) {
        // Removed now and not at the end of the function, since say_it makes its log directory
        // from the same kind and anchor and would meet this one.
        scratch.remove();
        std::fflush(stdout);
        return say_it(logon);
    }
    checker.report.say("ok: a logon would be announced");
    return 0;
}

}  // namespace kevorta::logon
