// The test tree and the runs of the built kvcommand.
#include "kvcommand_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

// Runs kvcommand as a child process inside a temporary tree and gathers what it left there.
// run_kvcommand writes the input file, builds argument and environment lists, forks, points the
// standard descriptors at files in the tree root and executes the program; the parent waits and
// reads those files into a RunResult. Probes append to the one log that PROBE_LOG names, which
// probe_log splits into entries and probe_field into fields. The run files have fixed names and
// are replaced by the next run in a tree, while the probe log keeps growing.
extern char** environ;

namespace kevorta::command::testing {

using kevorta::testing::file_bytes_or_empty;
using kevorta::testing::write_file;

namespace {

// The strict size comparison keeps the index of the '=' in range, and the '=' itself keeps PATH
// from matching an entry such as PATHEXT=x.
bool has_name(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

std::vector<std::string> child_environment(const CommandTree& tree, const RunOptions& options) {
    std::vector<std::pair<std::string, std::string>> settings = {
        {"KEVORTA_DRIVES", "C=" + tree.root().string()},
        {"PATH", ""},
        {"PROBE_LOG", tree.probe_log_path().string()},
        {"KEVORTA_CWD_FILE", options.report_directory ? (tree.root() / "cwd-report").string() : ""},
    };
    // Placed after the defaults because the last setting of a name wins below: a test's PATH
    // replaces the empty one.
    settings.insert(settings.end(), options.environment.begin(), options.environment.end());
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const bool replaced =
            std::any_of(settings.begin(), settings.end(),
                        [&](const auto& setting) { return has_name(text, setting.first); });
        // Inherited PROBE_ variables are dropped even when no setting names them, so a PROBE_EXIT
        // in the caller's shell cannot change what a probe does.
        if (!replaced && text.rfind("PROBE_", 0) != 0) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : settings) {
        // Erasing before adding leaves one entry per name. An option with an empty value thus
        // removes a default, except PATH, which stays as "PATH=" because set-but-empty differs
        // from unset.
        std::erase_if(entries, [&](const std::string& entry) { return has_name(entry, name); });
        if (!value.empty() || name == "PATH") {
            entries.push_back(name + "=" + value);
        }
    }
    return entries;
}

}  // namespace

fs::path built_kvcommand() {
    return fs::path(KEVORTA_BINARY_DIR) / "bin" / "kvcommand";
}
fs::path built_probe() {
    return fs::path(KEVORTA_BINARY_DIR) / "tests" / "kvcommand_probe";
}

void CommandTree::write(const std::string& relative, const std::string& content) const {
    // `relative` must not begin with a slash: joining an absolute path would discard the root and
    // leave the tree.
    const fs::path file = path(relative);
    fs::create_directories(file.parent_path());
    write_file(file, content);
}

std::string CommandTree::read(const std::string& relative) const {
    return file_bytes_or_empty(path(relative));
}

bool CommandTree::exists(const std::string& relative) const {
    return fs::exists(path(relative));
}

void CommandTree::make_directory(const std::string& relative) const {
    fs::create_directories(path(relative));
}

std::vector<std::string> CommandTree::names_in(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(relative))) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so callers can compare the list only once it is
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

void CommandTree::add_probe(const std::string& relative) const {
    const fs::path target = path(relative);
    fs::create_directories(target.parent_path());
    fs::copy_file(built_probe(), target, fs::copy_options::overwrite_existing);
    // Sets the whole mode to 0711, whatever the copied file had, so a probe starts out writable by
    // its owner alone.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

std::vector<std::string> CommandTree::probe_log() const {
    std::vector<std::string> lines;
    std::istringstream stream(file_bytes_or_empty(probe_log_path()));
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

RunResult run_kvcommand(const CommandTree& tree, const RunOptions& options) {
    const fs::path input = tree.root() / "run-input";
    const fs::path output = tree.root() / "run-output";
    const fs::path error_output = tree.root() / "run-error";
    const fs::path report = tree.root() / "cwd-report";
    // A report left by an earlier run in this tree would otherwise count as this run's, since
    // directory_reported only tests that the file exists.
    fs::remove(report);
    // Written even when the input is empty, because the child opens it without O_CREAT.
    tree.write("run-input", options.input);

    std::vector<std::string> arguments = {options.program.empty() ? built_kvcommand().string()
                                                                  : options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment = child_environment(tree, options);
    // The pointers refer into `arguments` and `environment`, so neither vector may change before
    // execve.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const fs::path directory = tree.path(options.directory);

    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child leaves only through execve or _exit, which skips the test process's exit handlers
    // and buffered output. Status 126 means the setup failed, 127 that the program could not be
    // executed.
    if (child == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(error_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0 || ::dup2(in, 0) < 0 ||
            ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        ::close(in);
        ::close(out);
        ::close(err);
        if (options.extra_descriptor) {
            const int extra = ::open("/dev/null", O_WRONLY);
            if (extra < 0 || ::dup2(extra, 9) < 0) {
                ::_exit(126);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int wait_status = 0;
    if (::waitpid(child, &wait_status, 0) != child) {
        throw std::runtime_error("waitpid failed");
    }
    RunResult result;
    // A child ended by signal 15 gives 143, the same number as one that exits with 143.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.output = file_bytes_or_empty(output);
    result.error_output = file_bytes_or_empty(error_output);
    result.directory_reported = fs::exists(report);
    if (result.directory_reported) {
        result.reported_directory = file_bytes_or_empty(report);
    }
    return result;
}

std::string probe_field(const std::string& entry, const std::string& key) {
    // Must keep the order in which the probe writes its fields, since the next listed key found
    // marks where a value ends. In "args=[a b] cwd=/t" the value of args runs to " cwd=", blanks
    // included.
    static const std::vector<std::string> keys = {"name",    "path",    "args",    "cwd",  "fds",
                                                  "ignored", "blocked", "cwdfile", "stdin"};
    const std::string start = key + "=";
    std::size_t begin = entry.rfind(start, 0) == 0 ? 0 : entry.find(" " + start);
    if (begin == std::string::npos) {
        // Tells a missing field from an empty one: a probe run without arguments gives "" for
        // args.
        return "<none>";
    }
    begin += begin == 0 ? start.size() : start.size() + 1;
    std::size_t end = entry.size();
    const auto position = std::find(keys.begin(), keys.end(), key);
    for (auto next = position + 1; position != keys.end() && next != keys.end(); ++next) {
        const std::size_t found = entry.find(" " + *next + "=", begin);
        if (found != std::string::npos) {
            end = std::min(end, found);
            break;
        }
    }
    return entry.substr(begin, end - begin);
}

RunResult run_line(const CommandTree& tree, const std::string& line, const std::string& directory) {
    RunOptions options;
    options.arguments = {"/C", line};
    options.directory = directory;
    return run_kvcommand(tree, options);
}

}  // namespace kevorta::command::testing
