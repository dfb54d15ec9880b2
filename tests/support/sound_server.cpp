/*
 * Runs PulseAudio and its client tools as background programs under one base directory and records
 * what a sink plays. The constructor makes the directories, starts the server and polls its socket
 * until it accepts a connection or the server ends. Client tools and the recorder then run in the
 * same environment, which by that time holds the server's address. A recording goes through a file
 * that parec writes while its size is watched, so start_recording has to come before
 * stop_recording.
 */
#include "tests/support/sound_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kevorta::testing {

namespace {

// Long enough for the slowest sanitizer build on a loaded machine; only a
// tool that hangs for good ever reaches it.
constexpr std::chrono::seconds guard_time{120};

bool can_connect(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A connection succeeds only while something listens on the socket; the socket file merely
    // existing would not show that.
    const bool connected =
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// `name` looked up on the PATH of `environment`, as execvp would; the name
// itself when it is nowhere (its start then fails as a missing program).
std::string on_path(const std::string& name,
                    const std::map<std::string, std::string>& environment) {
    const auto path = environment.find("PATH");
    std::istringstream directories(path == environment.end() ? "/usr/bin:/bin" : path->second);
    // An empty entry means the current directory: "/a::/b" tries /a, then ".", then /b.
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return name;
}

// A program of the server's in the background: no input, its output and
// errors into `output`.
std::unique_ptr<RunningProgram> start_in_background(
    std::vector<std::string> command, const std::map<std::string, std::string>& environment,
    const std::string& output) {
    // Looked up on the PATH the program itself will get, which can differ from the test's own.
    // `command` must not be empty.
    command[0] = on_path(command[0], environment);
    ProgramOptions options;
    options.arguments = std::move(command);
    options.clear_environment = true;
    options.environment.assign(environment.begin(), environment.end());
    options.standard_input.reset();
    options.output_file = output;
    options.new_session = false;
    options.hang_limit = guard_time;
    return std::make_unique<RunningProgram>(options);
}

}  // namespace

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Catches a condition that came true during the last sleep; with a limit of zero this is the
    // only check.
    return condition();
}

PrivateSoundServer::PrivateSoundServer(const std::string& base,
                                       std::map<std::string, std::string> environment,
                                       const std::string& sink_name,
                                       const std::string& sink_arguments)
    : base_(base), socket_(base + "/native"), environment_(std::move(environment)) {
    // The base comes first because the others lie inside it. An existing directory fails too, so
    // each server needs a base that is not there yet.
    for (const char* sub : {"", "/runtime", "/home", "/state"}) {
        if (::mkdir((base_ + sub).c_str(), 0700) != 0) {
            throw std::runtime_error("cannot make " + base_ + sub);
        }
    }
    environment_["HOME"] = base_ + "/home";
    environment_["XDG_CONFIG_HOME"] = base_ + "/home";
    environment_["XDG_RUNTIME_DIR"] = base_ + "/runtime";
    environment_["PULSE_RUNTIME_PATH"] = base_ + "/runtime";
    environment_["PULSE_STATE_PATH"] = base_ + "/state";
    environment_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + base_ + "/no-bus";
    environment_.erase("DISPLAY");
    // --system=false lets it run as root.
    server_ = start_in_background(
        {"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
         "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "-F", "/dev/null",
         "--log-target=stderr",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
         "--load=module-null-sink sink_name=" + sink_name + " " + sink_arguments},
        environment_, base_ + "/server.log");
    // The wait also ends when the server exits, so a bad start does not cost the full 20 seconds.
    // The second running() check tells that case from a successful connection.
    if (!wait_for([&] { return !server_->running() || can_connect(socket_); },
                  std::chrono::seconds(20)) ||
        !server_->running()) {
        problem_ = file_bytes_or_empty(base_ + "/server.log");
        // started() is judged by problem_ being empty, so a silent failure still needs some text
        // here.
        if (problem_.empty()) {
            problem_ = "pulseaudio did not start";
        }
        return;
    }
    // Set only after the start, so it reaches the clients and not the server's own launch.
    environment_["PULSE_SERVER"] = address();
}

PrivateSoundServer::~PrivateSoundServer() {
    // A stopped one must see its end too.
    if (recorder_ && recorder_->pid() > 0) {
        // The recorder is a client of the server, so it goes first. SIGKILL also ends a process
        // held by SIGSTOP.
        recorder_->stop(SIGKILL);
    }
    if (server_ && server_->pid() > 0) {
        server_->stop(SIGKILL);
    }
}

bool PrivateSoundServer::running() {
    return server_->running();
}

void PrivateSoundServer::signal(int number) {
    server_->signal(number);
}

ProgramResult PrivateSoundServer::run_client(const std::vector<std::string>& command,
                                             const std::string& output) {
    return start_in_background(command, environment_, output)->finish();
}

bool PrivateSoundServer::start_recording(std::optional<int> latency_ms, const std::string& sink) {
    // A new number for each recording keeps the wait below from counting bytes of an earlier one.
    recording_ = base_ + "/recording-" + std::to_string(++recordings_) + ".raw";
    std::vector<std::string> command = {"parec",          "--device=" + sink + ".monitor",
                                        "--format=s16le", "--rate=" + std::to_string(record_rate),
                                        "--channels=1",   "--raw"};
    if (latency_ms) {
        command.push_back("--latency-msec=" + std::to_string(*latency_ms));
    }
    if (recorder_ && recorder_->pid() > 0) {
        recorder_->stop(SIGKILL);
    }
    recorder_ = start_in_background(command, environment_, recording_);
    return wait_for([&] { return recorded_bytes() > 0; }, std::chrono::seconds(20));
}

std::size_t PrivateSoundServer::recorded_bytes() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(recording_, error);
    // Until the recorder has created its file the size query fails, which counts as nothing
    // recorded.
    return error ? 0 : static_cast<std::size_t>(size);
}

std::vector<std::int16_t> PrivateSoundServer::stop_recording(std::chrono::milliseconds more) {
    const std::size_t now = recorded_bytes();
    // Two bytes per sample: 500 ms is 16000 * 2 * 500 / 1000 = 16000 bytes.
    const auto bytes = static_cast<std::size_t>(record_rate * 2 * more.count() / 1000);
    // The result is ignored: if the sound does not arrive within 60 seconds, whatever was recorded
    // is still returned.
    wait_for([&] { return recorded_bytes() > now + bytes; }, std::chrono::seconds(60));
    recorder_->stop(SIGINT);
    const std::string raw = file_bytes_or_empty(recording_);
    // Holds everything since start_recording, not just the last `more`. An odd final byte, half a
    // sample, is dropped by the division.
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

}  // namespace kevorta::testing
