/*
 * Runs the speech programs in a directory of their own and reads back what they leave there.
 * SpeechSandbox builds the environment that its program runs share, and program_options turns it
 * into the options of one run. The driver outlives the program that started it, so the sandbox
 * finds it again through the process id in its lock file and ends it in the destructor. The other
 * helpers stand in for a door process, judge WAV output and limit the CPUs in use.
 */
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

// Puts four bytes together, lowest first: 44 AC 00 00 in hex gives 0xAC44, which is 44100. Each
// goes through unsigned char, or a byte from 0x80 up could become negative and set the higher
// bits. The caller makes sure that at + 3 is inside the data.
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

ProgramOptions program_options(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               const std::string& input_file, const std::vector<int>& inherit) {
    ProgramOptions options;
    options.arguments = {program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // The program sees only the variables in the map, so a test controls all of them.
    options.clear_environment = true;
    options.environment.assign(environment.begin(), environment.end());
    options.standard_input.reset();
    if (!input_file.empty()) {
        options.input_file = input_file;
    }
    options.inherited_descriptors = inherit;
    // A daemon it starts makes its own session.
    options.new_session = false;
    options.hang_limit = guard_time;
    return options;
}

// Starts a sleeping process whose id and start time form the anchor, as in 123.456; the node is
// that anchor, a colon and the directory.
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

// Can be called more than once, as pid_ is -1 after the first call. The wait matters as much as
// the kill: until it is reaped, the ended process keeps its id and its entry in /proc.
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
    // The tests' own environment is copied first and the sandbox's values are written over it
    // afterwards; the other way round, a user's settings would win.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first = divides name from value, so a value may contain more of them.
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
    const std::string sound_runtime = root_.string() + "/xdg-runtime";
    ::mkdir(sound_runtime.c_str(), 0700);
    environment_["XDG_RUNTIME_DIR"] = sound_runtime;
}

SpeechSandbox::~SpeechSandbox() {
    if (const std::optional<pid_t> pid = driver_pid(); pid && process_alive(*pid)) {
        ::kill(*pid, SIGKILL);
        // The driver must be gone before the members are destroyed, which happens after this body,
        // so that it cannot write into a directory being removed.
        wait_until_gone(*pid);
    }
}

std::string SpeechSandbox::input_file(const std::string& text) {
    // The counter gives each text its own file, so a READ still running keeps its input when the
    // next one starts.
    const std::string path = scratch() + "/input-" + std::to_string(++inputs_) + ".txt";
    write_file(path, text);
    return path;
}

ProgramResult SpeechSandbox::sbtalker(const std::vector<std::string>& arguments) {
    return RunningProgram(program_options(speech_program("SBTALKER"), arguments, environment_))
        .finish();
}

ProgramResult SpeechSandbox::read(const std::string& text) {
    return start_read(text)->finish();
}

std::unique_ptr<RunningProgram> SpeechSandbox::start_read(const std::string& text) {
    return std::make_unique<RunningProgram>(
        program_options(speech_program("READ"), {}, environment_, input_file(text)));
}

ProgramResult SpeechSandbox::remove() {
    return RunningProgram(program_options(speech_program("REMOVE"), {}, environment_)).finish();
}

std::optional<pid_t> SpeechSandbox::driver_pid() const {
    std::ifstream file(lock_path());
    long pid = 0;
    // A missing or empty file, or one without a number, gives no id. Zero and negative numbers are
    // refused too, because kill would take them for whole groups of processes. The id may belong
    // to a driver that has already ended.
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
    // A directory is listed in no fixed order, so the names are sorted to let tests compare them.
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

bool process_alive(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(status, line)) {
        return false;
    }
    // The program name stands in parentheses and may itself contain some, so the last one counts:
    // in "42 (a) b) S 1" the state S is two places after it. State Z has ended and only waits to
    // be reaped, so it counts as not alive.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool wait_until_gone(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + guard_time;
    while (std::chrono::steady_clock::now() < give_up) {
        ::waitpid(pid, nullptr, WNOHANG);  // ours when it was adopted
        // The process may have ended between the first waitpid and this look, so it is reaped once
        // more before returning.
        if (!process_alive(pid)) {
            ::waitpid(pid, nullptr, WNOHANG);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::optional<Wave> read_wav(const std::string& path) {
    const std::string data = file_bytes_or_empty(path);
    // Only the plain layout with a 44-byte header is accepted, and its sizes must fit the file:
    // 1044 bytes need 1036 at offset 4 and 1000 at offset 40. The length is tested first, since
    // the other tests read inside the header.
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
    // The bytes per second must agree with the rest: 16000 samples a second in one channel make
    // 32000.
    if (wave.bits != 16 || u32(data, 28) != wave.rate * 2u * wave.channels) {
        return std::nullopt;
    }
    for (std::size_t at = 44; at + 1 < data.size(); at += 2) {
        wave.samples.push_back(static_cast<std::int16_t>(u16(data, at)));
    }
    return wave;
}

// Loudness as a part of full scale: samples of 16384 and -16384 give 0.5. No samples count as
// silence, which also avoids a division by zero.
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
    // True only if enough CPUs were allowed and the limit was set. With CPUs 2, 3 and 5 allowed
    // and two asked for, 2 and 3 are kept; with four asked for, nothing changes.
    limited_ = taken == cpus && ::sched_setaffinity(0, sizeof limited, &limited) == 0;
}

CpuLimit::~CpuLimit() {
    ::sched_setaffinity(0, sizeof before_, &before_);
}

}  // namespace kevorta::speech::testing
