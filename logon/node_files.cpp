/*
 * Finds the files that one logon needs and copies them into a private node. find_node settles the
 * paths first, resolving directories so that they hold wherever the door later runs and can be
 * compared as text. From its result as_is_refusal decides whether the door would open the same
 * drop file by itself, fill_private_node makes the copies, and the remaining functions choose the
 * template name and the node name for the log. Failures come back as an errno value or as a text,
 * where 0 or an empty text means success.
 */
#include "logon/node_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "logon/drop_file_rewrite.h"
#include "runtime/host/dos_path.h"
#include "runtime/host/environment.h"
#include "runtime/host/unique_fd.h"
#include "runtime/log.h"

namespace kevorta::logon {

namespace {

// "DOOR.SYS" gives ".", "/DOOR.SYS" gives "/", and "/bbs/node1/DOOR.SYS" gives "/bbs/node1".
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory must not be empty, since back() needs a character. The test keeps the root from
// giving a double slash.
std::string joined(const std::string& directory, const std::string& name) {
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// NAME in DIRECTORY as the door would find it, when it is a regular file
// (a link to one counts).
std::string regular_file_in(const std::string& directory, const std::string& name) {
    const std::optional<std::string> found = host::find_entry_ignoring_case(directory, name);
    if (!found) {
        return "";
    }
    const std::string path = joined(directory, *found);
    return is_regular_file(path) ? path : "";
}

// A name the door would take as a DOS name or a device, not a host file.
bool is_bare_name(const std::string& name) {
    return name.find_first_of("/\\:[]*?") == std::string::npos;
}

// Returns 0 or an errno value. O_EXCL makes this fail when the name is already there, even as a
// link, so nothing existing is overwritten. After a failed write the part already written stays.
int write_new_file(const std::string& path, std::string_view bytes) {
    const host::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return errno;
    }
    // write may take fewer bytes than it was given, so what is left is offered again until nothing
    // remains.
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::string copy_failure(const std::string& what, const std::string& path, int errno_value) {
    return "cannot copy " + what + " " + path + ": " + std::strerror(errno_value);
}

}  // namespace

// realpath allocates its result with malloc, so it is released with free. There is no value when
// the path does not lead to something that exists.
std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::string current_directory() {
    return host::current_directory().value_or("?");
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    return joined(current_directory(), path);
}

// The caller has to look at problem before using files: on failure the fields found so far are
// already filled in. A missing drop file, configuration or template is no problem here and just
// leaves its field empty.
FoundNode find_node(const std::string& location, const std::string& node_option,
                    const std::string& template_name) {
    FoundNode found;
    NodeFiles& files = found.files;
    files.location = location;
    std::string drop_directory;
    if (is_directory(location)) {
        drop_directory = location;
        files.drop_file = regular_file_in(location, drop_file_name);
    } else if (is_regular_file(location)) {
        drop_directory = parent_of(location);
        files.drop_file = location;
    } else {
        found.problem = "no node directory or drop file: " + location;
        return found;
    }
    // Without a node option, the drop file /bbs/node1/DOOR.SYS makes /bbs/node1 the node.
    const std::string node = node_option.empty() ? drop_directory : node_option;
    const std::optional<std::string> node_directory =
        is_directory(node) ? real_path(node) : std::nullopt;
    if (!node_directory) {
        found.problem = "no node directory: " + node;
        return found;
    }
    files.node_directory = *node_directory;
    if (!files.drop_file.empty()) {
        // The drop file's own name is kept: a link there is the BBS's.
        const std::optional<std::string> directory = real_path(parent_of(files.drop_file));
        // Only the directory is resolved. If /bbs/node1 is a link to /srv/n1, the result is
        // /srv/n1/DOOR.SYS, which as_is_refusal can compare with the resolved node directory.
        files.drop_file = directory ? joined(*directory, base_name_of(files.drop_file))
                                    : absolute_path(files.drop_file);
    }
    files.configuration = regular_file_in(files.node_directory, configuration_name);

    // The template: a file named from where the BBS started us, else from
    // the node directory; a bare name in any letter case as the door finds
    // it. Anything else (a DOS name, a device such as NULL:) goes to the
    // door as it is.
    files.template_name = template_name;
    std::string template_file;
    if (is_regular_file(template_name)) {
        template_file = template_name;
    } else if (!template_name.empty() && template_name.front() != '/' &&
               is_regular_file(joined(files.node_directory, template_name))) {
        // The exact spelling is tried first; the search that ignores letter case below comes only
        // after it and covers the node directory before the starting one.
        template_file = joined(files.node_directory, template_name);
    } else if (!template_name.empty() && is_bare_name(template_name)) {
        template_file = regular_file_in(files.node_directory, template_name);
        if (template_file.empty()) {
            template_file = regular_file_in(current_directory(), template_name);
        }
    }
    // When nothing was found the field stays empty, which tells later steps to hand template_name
    // to the door unchanged. A found path is made absolute, since the door runs in another
    // directory.
    if (!template_file.empty()) {
        files.template_file = real_path(template_file).value_or(absolute_path(template_file));
    }
    return found;
}

// An empty result means that --as-is may go ahead. Having no drop file at all is not a reason to
// refuse.
std::string as_is_refusal(const NodeFiles& files) {
    if (files.drop_file.empty()) {
        return "";
    }
    // The file the door opens as "Door.Sys" in the node directory, looked
    // up as the door looks it up.
    const std::optional<std::string> door_opens =
        host::find_entry_ignoring_case(files.node_directory, drop_file_name);
    // Both directory and name must agree. Where DOOR.SYS and door.sys lie side by side, the lookup
    // yields one of them, and a logon that named the other is refused.
    if (door_opens && parent_of(files.drop_file) == files.node_directory &&
        base_name_of(files.drop_file) == *door_opens) {
        return "";
    }
    return "--as-is reads DOOR.SYS in the node directory " + files.node_directory + ", not " +
           files.drop_file;
}

int read_regular_file(const std::string& path, std::string& bytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The type is then checked
    // on the open descriptor, so it is that of the very file being read.
    const host::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        return errno;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return errno;
    }
    if (!S_ISREG(status.st_mode)) {
        return EINVAL;
    }
    // The caller's text is untouched until the file has proved to be a regular one; after a read
    // error it holds what was read up to then.
    bytes.clear();
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The directory must exist and not yet hold the target names, because write_new_file refuses an
// existing one. The first failure ends the work and leaves earlier copies for the caller to
// remove. notes is replaced only when a drop file is rewritten.
std::string fill_private_node(const NodeFiles& files, const std::string& directory, bool rewrite,
                              std::vector<std::string>& notes) {
    struct Copy {
        // A reference into files, which outlives this table.
        const std::string& source;
        const char* what;
        const char* target;
    };
    const Copy copies[] = {{files.configuration, "the configuration", configuration_name},
                           {files.template_file, "the template", "TEMPLATE.TXT"},
                           {files.drop_file, "the drop file", drop_file_name}};
    for (const Copy& copy : copies) {
        if (copy.source.empty()) {
            continue;
        }
        std::string bytes;
        if (const int failure = read_regular_file(copy.source, bytes)) {
            return copy_failure(copy.what, copy.source, failure);
        }
        // The string_view makes this a comparison of text, not of pointers. The other files are
        // copied byte for byte.
        if (rewrite && copy.target == std::string_view(drop_file_name)) {
            RewrittenDropFile rewritten = rewrite_drop_file(bytes);
            bytes = std::move(rewritten.bytes);
            notes = std::move(rewritten.notes);
        }
        if (const int failure = write_new_file(joined(directory, copy.target), bytes)) {
            return copy_failure(copy.what, copy.source, failure);
        }
    }
    return "";
}

// Has to match the target name used in fill_private_node. A name without a file behind it, such as
// NULL:, passes through.
std::string private_template_name(const NodeFiles& files) {
    return files.template_file.empty() ? files.template_name : std::string("TEMPLATE.TXT");
}

std::string logon_node_name(const NodeFiles& files) {
    // One log line's worth, and short: it also travels in KEVORTA_NODE to
    // the speech driver, whose requests bound a field.
    constexpr std::size_t longest = 1024;
    std::string name =
        one_log_line(files.node_directory + ", drop file " +
                     (files.drop_file.empty() ? std::string("none") : files.drop_file));
    // A longer name keeps its first 1021 bytes, and the three dots bring it to exactly 1024.
    if (name.size() > longest) {
        name.resize(longest - 3);
        name += "...";
    }
    return name;
}

}  // namespace kevorta::logon
