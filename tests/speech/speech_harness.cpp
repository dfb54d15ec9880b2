#include "tests/speech/speech_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "runtime/host/process.h"

extern char** environ;

namespace kevorta::speech::testing {
namespace {

// Long enough for the slowest sanitizer build on a loaded machine; only a
// program that hangs for good ever reaches it.
constexpr std::chrono::seconds guard_time{120};

std::uint32_t u32(const std::string& data, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

std::uint16_t u16(const std::string& data, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                      static_cast<unsigned char>(data[at + 1]) << 8);
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kevorta-speech-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // A test may have locked permissions down; open them up again first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               const std::string& input_file, const std::vector<int>& inherit) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> strings;
    for (const auto& [name, value] : environment) {
        strings.push_back(name + "=" + value);
    }
    std::vector<char*> environment_pointers;
    for (std::string& entry : strings) {
        environment_pointers.push_back(entry.data());
    }
    environment_pointers.push_back(nullptr);
    std::vector<std::string> argument_strings{program};
    argument_strings.insert(argument_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argument_pointers;
    for (std::string& argument : argument_strings) {
        argument_pointers.push_back(argument.data());
    }
    argument_pointers.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int input = input_file.empty() ? ::open("/dev/null", O_RDONLY)
                                             : ::open(input_file.c_str(), O_RDONLY);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
            ::_exit(127);
        }
        for (const int fd : inherit) {
            ::fcntl(fd, F_SETFD, 0);
        }
        ::execve(program.c_str(), argument_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
    if (err_ >= 0) {
        ::close(err_);
    }
}

ProgramResult RunningProgram::finish() {
    ProgramResult result;
    const auto give_up = std::chrono::steady_clock::now() + guard_time;
    while (out_ >= 0 || err_ >= 0) {
        pollfd watched[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.err += "\n[test harness: output still open after the guard time]";
            ::kill(pid_, SIGKILL);
            break;
        }
        if (::poll(watched, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int index = 0; index < 2; ++index) {
            int& fd = index == 0 ? out_ : err_;
            if (fd < 0 || (watched[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                (index == 0 ? result.out : result.err)
                    .append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    pid_ = -1;
    return result;
}

StandInDoor::StandInDoor(const std::string& node_directory) {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Its start time is known once it is there; the id alone could be reused.
    std::optional<unsigned long long> start;
    while (!(start = host::process_start_time(pid_))) {
    }
    anchor_ = std::to_string(pid_) + "." + std::to_string(*start);
    node_ = anchor_ + ":" + node_directory;
}

void StandInDoor::end() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

SpeechSandbox::SpeechSandbox() {
    // Daemons started by the programs become our children, so a test can
    // tell for certain when one has ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::mkdir(runtime_directory().c_str(), 0700);
    ::mkdir(wav_directory().c_str(), 0700);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            environment_[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    environment_["KEVORTA_RUNTIME_DIR"] = driver_directory();
    environment_.erase("KEVORTA_NODE");
    environment_["KEVORTA_SPEECH"] = "wav:" + wav_directory();
    environment_.erase("KEVORTA_VOICE");
    // The sound library of a driver that plays on a device keeps a runtime
    // directory of its own there: the sandbox's, not the user's.
    const std::string sound_runtime = root_.path() + "/xdg-runtime";
    ::mkdir(sound_runtime.c_str(), 0700);
    environment_["XDG_RUNTIME_DIR"] = sound_runtime;
}

SpeechSandbox::~SpeechSandbox() {
    if (const std::optional<pid_t> pid = driver_pid(); pid && process_alive(*pid)) {
        ::kill(*pid, SIGKILL);
        wait_until_gone(*pid);
    }
}

std::string SpeechSandbox::input_file(const std::string& text) {
    const std::string path = scratch() + "/input-" + std::to_string(++inputs_) + ".txt";
    write_file(path, text);
    return path;
}

ProgramResult SpeechSandbox::sbtalker(const std::vector<std::string>& arguments) {
    return RunningProgram(speech_program("SBTALKER"), arguments, environment_, "").finish();
}

ProgramResult SpeechSandbox::read(const std::string& text) {
    return start_read(text)->finish();
}

std::unique_ptr<RunningProgram> SpeechSandbox::start_read(const std::string& text) {
    return std::make_unique<RunningProgram>(speech_program("READ"), std::vector<std::string>{},
                                            environment_, input_file(text));
}

ProgramResult SpeechSandbox::remove() {
    return RunningProgram(speech_program("REMOVE"), {}, environment_, "").finish();
}

std::optional<pid_t> SpeechSandbox::driver_pid() const {
    std::ifstream file(lock_path());
    long pid = 0;
    if (!(file >> pid) || pid <= 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

std::vector<std::string> SpeechSandbox::wav_directory_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(wav_directory())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SpeechSandbox::wav_files() const {
    std::vector<std::string> paths;
    for (const std::string& name : wav_directory_entries()) {
        if (name.rfind("speech-", 0) == 0 && name.size() > 4 &&
            name.substr(name.size() - 4) == ".wav") {
            paths.push_back(wav_directory() + "/" + name);
        }
    }
    return paths;
}

std::string speech_program(const std::string& name) {
    return std::string(KEVORTA_BINARY_DIR) + "/bin/speech/" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool process_alive(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(status, line)) {
        return false;
    }
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool wait_until_gone(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + guard_time;
    while (std::chrono::steady_clock::now() < give_up) {
        ::waitpid(pid, nullptr, WNOHANG);  // ours when it was adopted
        if (!process_alive(pid)) {
            ::waitpid(pid, nullptr, WNOHANG);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::optional<Wave> read_wav(const std::string& path) {
    const std::string data = read_file(path);
    if (data.size() < 44 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0 ||
        data.compare(12, 4, "fmt ") != 0 || u32(data, 16) != 16 || u16(data, 20) != 1 ||
        data.compare(36, 4, "data") != 0 || u32(data, 4) != data.size() - 8 ||
        u32(data, 40) != data.size() - 44) {
        return std::nullopt;
    }
    Wave wave;
    wave.channels = u16(data, 22);
    wave.rate = static_cast<int>(u32(data, 24));
    wave.bits = u16(data, 34);
    if (wave.bits != 16 || u32(data, 28) != wave.rate * 2u * wave.channels) {
        return std::nullopt;
    }
    for (std::size_t at = 44; at + 1 < data.size(); at += 2) {
        wave.samples.push_back(static_cast<std::int16_t>(u16(data, at)));
    }
    return wave;
}

double rms(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (const std::int16_t sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

CpuLimit::CpuLimit(int cpus) {
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &before_)) {
            CPU_SET(cpu, &limited);
            ++taken;
        }
    }
    limited_ = taken == cpus && ::sched_setaffinity(0, sizeof limited, &limited) == 0;
}

CpuLimit::~CpuLimit() {
    ::sched_setaffinity(0, sizeof before_, &before_);
}

}  // namespace kevorta::speech::testing
