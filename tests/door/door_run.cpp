// Test support for running the door: its node, its options and the log.
#include "tests/door/door_run.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kevorta::testing {

namespace fs = std::filesystem;

// The caller still has to fill in the arguments, the working directory and the environment. Since
// the environment is cleared, a variable that is not listed there does not reach the door.
ProgramOptions door_run_options() {
    ProgramOptions options;
    options.clear_environment = true;
    options.standard_input = std::nullopt;
    options.new_session = false;
    return options;
}

fs::path door_program() {
    return built_program("ke-vorta");
}

fs::path recording_shell_program() {
    return built_test_program("kevorta_recording_shell");
}

namespace {

// "<length>:<bytes>" followed by a line end.
std::string read_counted(std::istream& log) {
    // The count is read up to the colon and then exactly that many bytes, so a value may itself
    // contain line ends. For "5:a\r\nbc" the five bytes are a, CR, LF, b and c. A count that is
    // not a number makes `stoul` throw.
    std::string length_text;
    std::getline(log, length_text, ':');
    const std::size_t length = std::stoul(length_text);
    std::string bytes(length, '\0');
    log.read(bytes.data(), static_cast<std::streamsize>(length));
    // Takes the line end after the value, which the count does not include.
    log.get();
    return bytes;
}

}  // namespace

// The log is a run of records. The key "call" opens a new ShellCall and the keys after it fill in
// the latest one. A missing file gives an empty list, the same as no command having been run.
std::vector<ShellCall> read_shell_log(const fs::path& path) {
    std::vector<ShellCall> calls;
    const std::optional<std::string> content = read_file(path);
    if (!content) {
        return calls;
    }
    std::istringstream log(*content);
    std::string key;
    while (log >> key) {
        // `>>` stops in front of the character after the key. Taking that one character lets
        // `getline` and read_counted start at the first byte of the value.
        log.get();
        if (key == "call") {
            calls.emplace_back();
            continue;
        }
        // Without this check a key ahead of the first "call" would reach `back()` on an empty
        // vector, which is undefined.
        if (calls.empty()) {
            throw std::runtime_error("shell log does not start with a call");
        }
        ShellCall& call = calls.back();
        std::string value;
        if (key == "ppid") {
            std::getline(log, value);
            call.parent = static_cast<pid_t>(std::stol(value));
        } else if (key == "cwd") {
            call.working_directory = read_counted(log);
        } else if (key == "stdin") {
            std::getline(log, call.standard_input);
        } else if (key == "stdout") {
            std::getline(log, call.standard_output);
        } else if (key == "fds") {
            std::getline(log, call.descriptors);
        } else if (key == "report") {
            std::getline(log, value);
            call.directory_report = value == "yes";
        } else if (key == "report-file") {
            call.report_file = read_counted(log);
        } else if (key == "arg") {
            // The key repeats once for each argument, and appending keeps their order, so the
            // command text ends up at index 2.
            call.arguments.push_back(read_counted(log));
        } else if (key == "final") {
            // A counted value starts with a digit, so an 'n' marks a line without one.
            // `final_text` then stays empty as an optional, which keeps "no file" apart from an
            // empty file, logged as "0:".
            if (log.peek() == 'n') {
                std::getline(log, value);
            } else {
                call.final_text = read_counted(log);
            }
        } else if (key == "resident") {
            std::getline(log, call.resident);
        } else if (key != "end") {
            throw std::runtime_error("unknown shell log key " + key);
        }
    }
    return calls;
}

std::vector<std::string> command_texts(const std::vector<ShellCall>& calls) {
    std::vector<std::string> texts;
    for (const ShellCall& call : calls) {
        // The placeholder keeps one text for each call, so an index here is the same index in
        // `calls`.
        texts.push_back(call.arguments.size() == 3 ? call.arguments[2] : "<no command>");
    }
    return texts;
}

// Members are initialised in the order of their declaration, and `root` is declared first, so its
// path is ready for the others.
Node::Node()
    : directory(root.path() / "NODE1"),
      speech(root.path() / "SPEECH"),
      log(root.path() / "shell.log"),
      dump(root.path() / "screen.dump"),
      runtime(root.path() / "run") {
    // Only these two directories are made. The runtime directory is just named here and is not
    // created.
    fs::create_directory(directory);
    fs::create_directory(speech);
}

void Node::configure(const std::string& speech_path, const std::string& door_path) {
    write("KE-VORTA.CFG", speech_path + "\r\n" + door_path + "\r\n");
}

void Node::configure_own_paths() {
    configure(speech.string(), directory.string());
}

void Node::write_drop_file(const std::vector<std::pair<int, std::string>>& lines) {
    std::vector<std::string> content;
    for (int line = 1; line <= 52; ++line) {
        content.push_back("LINE" + std::to_string(line));
    }
    for (const auto& [number, text] : lines) {
        // Line numbers count from 1, so {10, "JOHN DOE"} goes to index 9. `at` throws for 53, and
        // for 0 as well, since -1 becomes a huge index in the cast. If a number is given twice,
        // the later text stays.
        content.at(static_cast<std::size_t>(number - 1)) = text;
    }
    std::string bytes;
    for (const std::string& line : content) {
        bytes += line + "\r\n";
    }
    write("DOOR.SYS", bytes);
}

void Node::write(const std::string& name, const std::string& bytes) {
    write_file(directory / name, bytes);
}

std::optional<std::string> Node::read(const std::string& name) const {
    return read_file(directory / name);
}

// The door inherits nothing, so this list has to be complete. Variables of the test run itself are
// passed on only if they are set.
Environment Node::environment() const {
    Environment environment = {
        {"PATH", "/usr/bin:/bin"},
        {"KEVORTA_CONSOLE", "none"},
        {"KEVORTA_SCREEN_DUMP", dump.string()},
        {"COMSPEC", recording_shell_program().string()},
        {"KVTEST_LOG", log.string()},
        // A drive C: of the test's own, so no DOS path in a configuration
        // reaches the host's root directory.
        {"KEVORTA_DRIVES", "C=" + root.path().string()},
        {"KEVORTA_RUNTIME_DIR", runtime.string()},
    };
    if (const char* temporary = std::getenv("TMPDIR")) {
        environment.emplace_back("TMPDIR", temporary);
    }
    // The sanitizer settings of the test run reach the door too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment.emplace_back(name, value);
        }
    }
    return environment;
}

ProgramResult Node::run_door(const std::vector<std::string>& arguments, const Environment& changes,
                             const std::vector<std::string>& removed) const {
    ProgramOptions run = door_run_options();
    run.arguments.push_back(door_program().string());
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.working_directory = directory;
    // The list is built anew for each run, so changes made for one run do not carry over to the
    // next.
    run.environment = changed_environment(environment(), changes, removed);
    return run_program(run);
}

// `environment` is taken by value, so the caller's list stays as it was. Removals come after
// changes, so a name given in both ends up absent.
Environment changed_environment(Environment environment, const Environment& changes,
                                const std::vector<std::string>& removed) {
    for (const auto& [name, value] : changes) {
        bool replaced = false;
        // The loop goes on after a match, so if a name occurs twice, both entries get the new
        // value and no old one is left behind.
        for (auto& entry : environment) {
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
            }
        }
        if (!replaced) {
            environment.emplace_back(name, value);
        }
    }
    for (const std::string& name : removed) {
        std::erase_if(environment, [&](const auto& entry) { return entry.first == name; });
    }
    return environment;
}

}  // namespace kevorta::testing
