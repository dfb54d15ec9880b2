// Test support for running the door: processes, files, the dump and the log.
#include "tests/door/door_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kevorta::testing {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                          "/ke-vorta-door-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

fs::path door_program() {
    return fs::path(KEVORTA_BINARY_DIR) / "bin" / "ke-vorta";
}

fs::path recording_shell_program() {
    return fs::path(KEVORTA_BINARY_DIR) / "tests" / "kevorta_recording_shell";
}

pid_t start_program(const ProgramRun& run, const fs::path& capture_directory) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input_path = (capture_directory / "stdin.capture").string();
    if (run.standard_input) {
        write_file(input_path, *run.standard_input);
        posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    const std::string output_path = (capture_directory / "stdout.capture").string();
    const std::string error_path = (capture_directory / "stderr.capture").string();
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const std::string directory = run.working_directory.string();
    if (!directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    std::vector<char*> arguments;
    for (const std::string& argument : run.arguments) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<std::string> entries;
    for (const auto& [name, value] : run.environment) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> environment;
    for (const std::string& entry : entries) {
        environment.push_back(const_cast<char*>(entry.c_str()));
    }
    environment.push_back(nullptr);
    pid_t process = -1;
    const int failure = posix_spawn(&process, run.arguments.at(0).c_str(), &actions, nullptr,
                                    arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        throw std::system_error(failure, std::generic_category(), "posix_spawn");
    }
    return process;
}

ProgramResult finish_program(pid_t process, const fs::path& capture_directory) {
    int status = 0;
    while (waitpid(process, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    ProgramResult result;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.standard_output = read_file(capture_directory / "stdout.capture").value_or("");
    result.standard_error = read_file(capture_directory / "stderr.capture").value_or("");
    return result;
}

ProgramResult run_program(const ProgramRun& run, const fs::path& capture_directory) {
    return finish_program(start_program(run, capture_directory), capture_directory);
}

std::string ScreenDump::row_text(int row) const {
    std::string text;
    for (const std::string& cell : cells.at(static_cast<std::size_t>(row - 1))) {
        text += cell;
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::uint8_t ScreenDump::attribute(int row, int column) const {
    return attributes.at(static_cast<std::size_t>(row - 1))
        .at(static_cast<std::size_t>(column - 1));
}

namespace {

std::vector<std::string> glyphs(const std::string& line) {
    std::vector<std::string> cells;
    for (std::size_t index = 0; index < line.size();) {
        const auto lead = static_cast<unsigned char>(line[index]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        cells.push_back(line.substr(index, length));
        index += length;
    }
    return cells;
}

}  // namespace

std::optional<ScreenDump> read_screen_dump(const fs::path& path) {
    const std::optional<std::string> content = read_file(path);
    if (!content) {
        return std::nullopt;
    }
    std::istringstream lines(*content);
    ScreenDump dump;
    std::string word;
    lines >> word >> dump.columns >> dump.rows;
    if (word != "screen") {
        return std::nullopt;
    }
    lines >> word >> dump.cursor_row >> dump.cursor_column;
    if (word != "cursor") {
        return std::nullopt;
    }
    std::string line;
    std::getline(lines, line);
    for (int row = 0; row < dump.rows && std::getline(lines, line); ++row) {
        dump.cells.push_back(glyphs(line));
    }
    for (int row = 0; row < dump.rows && std::getline(lines, line); ++row) {
        std::vector<std::uint8_t> attributes;
        for (std::size_t index = 0; index + 1 < line.size(); index += 2) {
            attributes.push_back(
                static_cast<std::uint8_t>(std::stoi(line.substr(index, 2), nullptr, 16)));
        }
        dump.attributes.push_back(attributes);
    }
    if (static_cast<int>(dump.cells.size()) != dump.rows ||
        static_cast<int>(dump.attributes.size()) != dump.rows) {
        return std::nullopt;
    }
    return dump;
}

namespace {

// "<length>:<bytes>" followed by a line end.
std::string read_counted(std::istream& log) {
    std::string length_text;
    std::getline(log, length_text, ':');
    const std::size_t length = std::stoul(length_text);
    std::string bytes(length, '\0');
    log.read(bytes.data(), static_cast<std::streamsize>(length));
    log.get();
    return bytes;
}

}  // namespace

std::vector<ShellCall> read_shell_log(const fs::path& path) {
    std::vector<ShellCall> calls;
    const std::optional<std::string> content = read_file(path);
    if (!content) {
        return calls;
    }
    std::istringstream log(*content);
    std::string key;
    while (log >> key) {
        log.get();
        if (key == "call") {
            calls.emplace_back();
            continue;
        }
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
        } else if (key == "arg") {
            call.arguments.push_back(read_counted(log));
        } else if (key == "final") {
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
        texts.push_back(call.arguments.size() == 3 ? call.arguments[2] : "<no command>");
    }
    return texts;
}

Node::Node()
    : directory(root.path() / "NODE1"),
      speech(root.path() / "SPEECH"),
      log(root.path() / "shell.log"),
      dump(root.path() / "screen.dump") {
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

Environment Node::environment() const {
    Environment environment = {
        {"PATH", "/usr/bin:/bin"},
        {"KEVORTA_CONSOLE", "none"},
        {"KEVORTA_SCREEN_DUMP", dump.string()},
        {"COMSPEC", recording_shell_program().string()},
        {"KVTEST_LOG", log.string()},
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
    ProgramRun run;
    run.arguments.push_back(door_program().string());
    run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
    run.working_directory = directory;
    run.environment = changed_environment(environment(), changes, removed);
    return run_program(run, root.path());
}

Environment changed_environment(Environment environment, const Environment& changes,
                                const std::vector<std::string>& removed) {
    for (const auto& [name, value] : changes) {
        bool replaced = false;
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
