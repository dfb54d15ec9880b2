// The driver playing through a real sound server: a private PulseAudio with
// a null sink, whose monitor the test records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "speech/driver/player.h"
#include "speech/engine/flite_engine.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {
namespace {

constexpr int record_rate = 16000;

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool can_connect(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// A child process killed (and reaped) on every way out of the test.
class Child {
  public:
    Child(const std::vector<std::string>& command,
          const std::map<std::string, std::string>& environment, const std::string& output) {
        std::vector<std::string> strings;
        for (const auto& [name, value] : environment) {
            strings.push_back(name + "=" + value);
        }
        std::vector<char*> environment_pointers;
        for (std::string& entry : strings) {
            environment_pointers.push_back(entry.data());
        }
        environment_pointers.push_back(nullptr);
        std::vector<std::string> arguments = command;
        std::vector<char*> argument_pointers;
        for (std::string& argument : arguments) {
            argument_pointers.push_back(argument.data());
        }
        argument_pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(out, 2) < 0) {
                ::_exit(127);
            }
            ::execvpe(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
            ::_exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(SIGKILL); }

    bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int number) {
        if (pid_ > 0) {
            ::kill(pid_, number);
        }
    }
    void stop(int number) {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, number);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

class PulseServer : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = sandbox.scratch() + "/pulse";
        for (const char* sub : {"", "/runtime", "/home", "/state"}) {
            ASSERT_EQ(::mkdir((base_ + sub).c_str(), 0700), 0);
        }
        socket_ = base_ + "/native";
        server_environment_ = sandbox.environment();
        server_environment_["HOME"] = base_ + "/home";
        server_environment_["XDG_CONFIG_HOME"] = base_ + "/home";
        server_environment_["XDG_RUNTIME_DIR"] = base_ + "/runtime";
        server_environment_["PULSE_RUNTIME_PATH"] = base_ + "/runtime";
        server_environment_["PULSE_STATE_PATH"] = base_ + "/state";
        server_environment_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + base_ + "/no-bus";
        server_environment_.erase("DISPLAY");
        // No configuration, no system service, no idle exit: one null sink and
        // one socket of our own. --system=false lets it run as root.
        server_ = std::make_unique<Child>(
            std::vector<std::string>{
                "pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "-F", "/dev/null",
                "--log-target=stderr",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                "--load=module-null-sink sink_name=kevorta_test rate=16000 channels=1"},
            server_environment_, base_ + "/server.log");
        if (!wait_for([&] { return !server_->running() || can_connect(socket_); },
                      std::chrono::seconds(20)) ||
            !server_->running()) {
            GTEST_SKIP() << "pulseaudio cannot start here: " << read_file(base_ + "/server.log");
        }
        sandbox.environment()["KEVORTA_SPEECH"] = "device";
        sandbox.environment()["PULSE_SERVER"] = "unix:" + socket_;
        server_environment_["PULSE_SERVER"] = "unix:" + socket_;
        // The sound library of every client (the driver's, and this test's
        // own player) makes its cookie in the home: a private one, so
        // nothing lands in the user's.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved_environment_.emplace_back(
                name, value ? std::optional<std::string>(value) : std::nullopt);
            sandbox.environment()[name] = base_ + "/home";
            ::setenv(name, (base_ + "/home").c_str(), 1);
        }
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_environment_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // Starts recording the null sink's monitor; returns once samples flow.
    void start_recording() {
        recording_ = base_ + "/recording-" + std::to_string(++recordings_) + ".raw";
        recorder_ = std::make_unique<Child>(
            std::vector<std::string>{"parec", "--device=kevorta_test.monitor", "--format=s16le",
                                     "--rate=" + std::to_string(record_rate), "--channels=1",
                                     "--raw", "--latency-msec=20"},
            server_environment_, recording_);
        ASSERT_TRUE(wait_for([&] { return recorded_bytes() > 0; }, std::chrono::seconds(20)))
            << "parec records nothing";
    }

    std::size_t recorded_bytes() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(recording_, error);
        return error ? 0 : static_cast<std::size_t>(size);
    }

    // Stops recording once another half second has arrived after the sound.
    std::vector<std::int16_t> stop_recording() {
        const std::size_t now = recorded_bytes();
        wait_for([&] { return recorded_bytes() > now + record_rate; }, std::chrono::seconds(20));
        recorder_->stop(SIGINT);
        const std::string raw = read_file(recording_);
        std::vector<std::int16_t> samples(raw.size() / 2);
        std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        return samples;
    }

    // The loudest tenth of a second.
    static double loudest(const std::vector<std::int16_t>& samples) {
        double loudest_level = 0;
        const std::size_t window = record_rate / 10;
        for (std::size_t start = 0; start + window <= samples.size(); start += window / 2) {
            loudest_level =
                std::max(loudest_level, rms(std::vector<std::int16_t>(
                                            samples.begin() + static_cast<long>(start),
                                            samples.begin() + static_cast<long>(start + window))));
        }
        return loudest_level;
    }

    SpeechSandbox sandbox;
    std::string base_;
    std::string socket_;
    std::string recording_;
    int recordings_ = 0;
    std::map<std::string, std::string> server_environment_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
    std::unique_ptr<Child> server_;
    std::unique_ptr<Child> recorder_;
};

TEST_F(PulseServer, SpeechArrivesAtTheSoundServer) {
    const ProgramResult loaded = sandbox.sbtalker();
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_TRUE(std::string(loaded.out).find("default sound device") != std::string::npos)
        << loaded.out;
    start_recording();
    const std::size_t before_speech = recorded_bytes() / 2;
    const ProgramResult spoken = sandbox.read("The sysop hears who logged on.");
    EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
    const std::vector<std::int16_t> recorded = stop_recording();
    ASSERT_GT(recorded.size(), before_speech + record_rate) << "too short a recording";
    EXPECT_LT(loudest(std::vector<std::int16_t>(
                  recorded.begin(), recorded.begin() + static_cast<long>(before_speech))),
              0.001)
        << "the sink was not silent before the text";
    EXPECT_GT(loudest(recorded), 0.05) << "no speech arrived at the sound server";
    EXPECT_TRUE(sandbox.wav_files().empty());
    EXPECT_EQ(sandbox.remove().exit_code, 0);
}

TEST_F(PulseServer, HangingSoundServerFailsTheReadAndTheDriverRecovers) {
    ASSERT_EQ(sandbox.sbtalker().exit_code, 0);
    server_->signal(SIGSTOP);
    const ProgramResult frozen = sandbox.read("Hello.");
    server_->signal(SIGCONT);
    EXPECT_EQ(frozen.exit_code, 1);
    EXPECT_NE(frozen.err.find("did not finish playing in time"), std::string::npos) << frozen.err;

    start_recording();
    const ProgramResult spoken = sandbox.read("Back again.");
    EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
    EXPECT_GT(loudest(stop_recording()), 0.05);
    EXPECT_EQ(sandbox.remove().exit_code, 0);
}

// The first piece is played while later ones are still to be synthesised:
// on one CPU the player has one worker, which runs at most two pieces ahead
// of the one playing, so the last piece can only be ready once the first
// has gone to the sound server. The order of the player's reports shows it.
TEST_F(PulseServer, PlayingStartsBeforeTheWholeTextIsSynthesised) {
    CpuLimit one(1);
    ASSERT_TRUE(one.limited());
    const FliteEngine engine("slt");
    DriverSettings settings;
    settings.output = OutputKind::device;
    settings.pulse_server = "unix:" + socket_;
    settings.sound_runtime_directory = base_ + "/runtime";
    const std::vector<std::string> pieces = {"Attention sysop.",        "A caller is on node one.",
                                             "He is from Springfield.", "He has called before.",
                                             "Please say hello.",       "Goodbye."};
    start_recording();
    PlayerProcess player(engine, settings, pieces);
    for (;;) {
        pollfd report{player.report(), POLLIN, 0};
        ASSERT_GE(::poll(&report, 1, -1), 0);
        if (const std::optional<PlayerOutcome> outcome = player.on_readable()) {
            ASSERT_TRUE(outcome->spoken) << outcome->text;
            EXPECT_EQ(outcome->text, "sound server");
            break;
        }
    }
    const std::vector<std::string>& reports = player.reports();
    const auto first_played =
        std::find_if(reports.begin(), reports.end(), [](const std::string& line) {
            return line.rfind("AUDIO ", 0) == 0 && line.size() > 2 &&
                   line.compare(line.size() - 2, 2, " 0") == 0;
        });
    const auto last_ready =
        std::find(reports.begin(), reports.end(), "READY " + std::to_string(pieces.size() - 1));
    ASSERT_NE(first_played, reports.end());
    ASSERT_NE(last_ready, reports.end());
    EXPECT_LT(first_played - reports.begin(), last_ready - reports.begin());
    EXPECT_GT(loudest(stop_recording()), 0.05) << "no speech arrived at the sound server";
}

}  // namespace
}  // namespace kevorta::speech::testing
