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
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>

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

    // Runs a command to its end; its output goes to `output`.
    static ProgramResult run(const std::vector<std::string>& command,
                             const std::map<std::string, std::string>& environment,
                             const std::string& output) {
        Child child(command, environment, output);
        int status = 0;
        ProgramResult result;
        if (::waitpid(child.pid_, &status, 0) == child.pid_ && WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        }
        child.pid_ = -1;
        return result;
    }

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
                "--load=module-null-sink sink_name=kevorta_test " + sink_arguments()},
            server_environment_, base_ + "/server.log");
        if (!wait_for([&] { return !server_->running() || can_connect(socket_); },
                      std::chrono::seconds(20)) ||
            !server_->running()) {
            GTEST_SKIP() << "pulseaudio cannot start here: " << read_file(base_ + "/server.log");
        }
        sandbox.environment()["KEVORTA_SPEECH"] = "device";
        sandbox.environment()["PULSE_SERVER"] = "unix:" + socket_;
        server_environment_["PULSE_SERVER"] = "unix:" + socket_;
    }

    // The null sink's format (module-null-sink arguments); empty is the
    // server's default format.
    virtual std::string sink_arguments() const { return "rate=16000 channels=1"; }

    // Starts recording a sink's monitor, at a latency of `latency_ms` (none:
    // parec's default, which leaves the sink at its longest); returns once
    // samples flow.
    void start_recording(std::optional<int> latency_ms = 20,
                         const std::string& sink = "kevorta_test") {
        recording_ = base_ + "/recording-" + std::to_string(++recordings_) + ".raw";
        std::vector<std::string> command = {
            "parec",          "--device=" + sink + ".monitor",
            "--format=s16le", "--rate=" + std::to_string(record_rate),
            "--channels=1",   "--raw"};
        if (latency_ms) {
            command.push_back("--latency-msec=" + std::to_string(*latency_ms));
        }
        recorder_ = std::make_unique<Child>(command, server_environment_, recording_);
        ASSERT_TRUE(wait_for([&] { return recorded_bytes() > 0; }, std::chrono::seconds(20)))
            << "parec records nothing";
    }

    std::size_t recorded_bytes() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(recording_, error);
        return error ? 0 : static_cast<std::size_t>(size);
    }

    // Stops recording once `more` of sound has arrived after this moment
    // (at parec's default latency the monitor comes in pieces of seconds).
    std::vector<std::int16_t> stop_recording(
        std::chrono::milliseconds more = std::chrono::milliseconds(500)) {
        const std::size_t now = recorded_bytes();
        const auto bytes = static_cast<std::size_t>(record_rate * 2 * more.count() / 1000);
        wait_for([&] { return recorded_bytes() > now + bytes; }, std::chrono::seconds(60));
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

// Festival's voice plays at its own 32 kHz: the sound heard lasts as long
// as the WAV file of the same text (played at a wrong rate, it would not).
TEST_F(PulseServer, FestivalsVoiceIsHeardAtItsOwnRate) {
    sandbox.environment()["KEVORTA_VOICE"] = "slt-hts";
    const ProgramResult loaded = sandbox.sbtalker();
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    const std::string text = "The sysop hears who logged on. Festival says it.";
    sandbox.environment()["KEVORTA_SPEECH"] = "wav:" + sandbox.wav_directory();
    ASSERT_EQ(sandbox.read(text).exit_code, 0);
    const std::optional<Wave> wave = read_wav(sandbox.wav_files().back());
    ASSERT_TRUE(wave.has_value());
    ASSERT_EQ(wave->rate, 32000);
    sandbox.environment()["KEVORTA_SPEECH"] = "device";
    // The span from the first to the last sound above a whisper.
    const auto heard_seconds = [](const std::vector<std::int16_t>& samples, int rate) {
        const std::size_t window = static_cast<std::size_t>(rate) / 50;
        std::size_t first = samples.size();
        std::size_t last = 0;
        for (std::size_t start = 0; start + window <= samples.size(); start += window) {
            if (rms(std::vector<std::int16_t>(
                    samples.begin() + static_cast<long>(start),
                    samples.begin() + static_cast<long>(start + window))) > 0.01) {
                first = std::min(first, start);
                last = start + window;
            }
        }
        return last > first ? static_cast<double>(last - first) / rate : 0.0;
    };
    start_recording();
    const ProgramResult spoken = sandbox.read(text);
    EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
    const std::vector<std::int16_t> recorded = stop_recording();
    const double expected = heard_seconds(wave->samples, wave->rate);
    ASSERT_GT(expected, 1.5);
    EXPECT_NEAR(heard_seconds(recorded, record_rate), expected, 0.25);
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

// How long the speech in some sound lasts: from the first to the last
// hundredth of a second that is not silence.
double speech_seconds(const std::vector<std::int16_t>& samples, int rate) {
    const std::size_t window = static_cast<std::size_t>(rate / 100);
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        if (rms(std::vector<std::int16_t>(samples.begin() + static_cast<long>(start),
                                          samples.begin() + static_cast<long>(start + window))) >
            0.01) {
            first = first.value_or(start);
            last = start + window;
        }
    }
    return first ? static_cast<double>(last - *first) / rate : 0;
}

// Announcements of about 3, 8, 20 and 40 seconds; the 20 seconds are one
// sentence with no pause, played as one piece.
struct Announcement {
    const char* name;
    const char* text;
};
const Announcement announcements[] = {
    {"three seconds", "Attention sysop. A caller is on node one."},
    {"eight seconds",
     "Attention sysop. Alexandra Konstantinopoulos from Rancho Santa Margarita, CA is logging "
     "on to node three."},
    {"twenty seconds in one sentence",
     "Attention sysop the caller Alexandra Konstantinopoulos who lives in Rancho Santa "
     "Margarita in California and who has called this bulletin board system forty two times "
     "since the spring of last year is logging on to node number three right now and would "
     "like to chat with the sysop about the new files in the download area"},
    {"forty seconds",
     "Attention sysop. Alexandra Konstantinopoulos from Rancho Santa Margarita, CA is logging "
     "on to node three. She has called forty two times since the spring. Her last call was on "
     "a Tuesday, and she stayed for an hour and a half. She uploaded three files to the "
     "games area and read every message in the general forum. She asks whether the sysop "
     "has time for a chat tonight. If not, she will leave a message. Her handle is Starlight, "
     "and her modem connects at fourteen thousand four hundred baud. Please greet her "
     "warmly, and tell her about the new door games."},
};

// The length of the speech in a text's WAV file, made by the same driver:
// each READ carries its own output.
double wav_speech_seconds(SpeechSandbox& sandbox, const std::string& text) {
    std::map<std::string, std::string>& environment = sandbox.environment();
    const std::string device = environment["KEVORTA_SPEECH"];
    environment["KEVORTA_SPEECH"] = "wav:" + sandbox.wav_directory();
    const ProgramResult written = sandbox.read(text);
    environment["KEVORTA_SPEECH"] = device;
    EXPECT_EQ(written.exit_code, 0) << written.err;
    const std::vector<std::string> files = sandbox.wav_files();
    if (files.empty()) {
        ADD_FAILURE() << "no WAV file for " << text;
        return 0;
    }
    const std::optional<Wave> wave = read_wav(files.back());
    return wave ? speech_seconds(wave->samples, wave->rate) : 0;
}

struct SinkFormat {
    const char* name;
    const char* arguments;
};
struct Recorder {
    const char* name;
    bool recorded;
    std::optional<int> latency_ms;
};
void PrintTo(const SinkFormat& sink, std::ostream* out) {
    *out << sink.name;
}
void PrintTo(const Recorder& recorder, std::ostream* out) {
    *out << recorder.name;
}

// Every announcement through sinks of the server's default format, of 48 kHz
// stereo and of 16 kHz mono, whose monitor is recorded at parec's default
// latency (the sink then runs at its longest), at 20 ms, or not at all. Each
// is heard whole: status 0, READ not back before its sound can have played,
// and the recorded speech as long as the same text's WAV file.
class HeardWhole : public PulseServer,
                   public ::testing::WithParamInterface<std::tuple<SinkFormat, Recorder>> {
  protected:
    std::string sink_arguments() const override { return std::get<0>(GetParam()).arguments; }
};

void expect_heard_whole(SpeechSandbox& sandbox, const Recorder& recorder,
                        const Announcement& announcement,
                        const std::function<void(std::optional<int>)>& start_recording,
                        const std::function<std::vector<std::int16_t>()>& stop_recording) {
    const double expected = wav_speech_seconds(sandbox, announcement.text);
    ASSERT_GT(expected, 1.0) << announcement.name;
    if (recorder.recorded) {
        start_recording(recorder.latency_ms);
    }
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult spoken = sandbox.read(announcement.text);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(spoken.exit_code, 0) << announcement.name << ": " << spoken.err;
    EXPECT_GE(took, expected) << announcement.name << ": READ was back before its sound";
    if (recorder.recorded) {
        const double heard = speech_seconds(stop_recording(), record_rate);
        EXPECT_NEAR(heard, expected, expected / 10)
            << announcement.name << ": the sink's monitor heard " << heard << " s of " << expected
            << " s";
    }
}

TEST_P(HeardWhole, EveryAnnouncementIsPlayedToItsEnd) {
    const Recorder& recorder = std::get<1>(GetParam());
    ASSERT_EQ(sandbox.sbtalker().exit_code, 0);
    for (const Announcement& announcement : announcements) {
        expect_heard_whole(
            sandbox, recorder, announcement,
            [&](std::optional<int> latency) { start_recording(latency); },
            [&] { return stop_recording(std::chrono::milliseconds(2500)); });
    }
    EXPECT_EQ(sandbox.remove().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SinksAndRecorders, HeardWhole,
    ::testing::Combine(::testing::Values(SinkFormat{"ServerDefault", ""},
                                         SinkFormat{"Stereo48k", "rate=48000 channels=2"},
                                         SinkFormat{"Mono16k", "rate=16000 channels=1"}),
                       ::testing::Values(Recorder{"RecordedAtDefaultLatency", true, std::nullopt},
                                         Recorder{"RecordedAt20ms", true, 20},
                                         Recorder{"NotRecorded", false, std::nullopt})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Busy processes on every CPU for as long as the object lives, and never
// longer than a few minutes, whatever becomes of the test.
class BusyCpus {
  public:
    BusyCpus() {
        const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long cpu = 0; cpu < std::max(1L, cpus); ++cpu) {
            const pid_t child = ::fork();
            if (child == 0) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(4);
                volatile unsigned long spin = 0;
                while (std::chrono::steady_clock::now() < give_up) {
                    for (int turn = 0; turn < 100000; ++turn) {
                        spin = spin + 1;
                    }
                }
                ::_exit(0);
            }
            if (child > 0) {
                children_.push_back(child);
            }
        }
    }
    ~BusyCpus() {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    BusyCpus(const BusyCpus&) = delete;
    BusyCpus& operator=(const BusyCpus&) = delete;

  private:
    std::vector<pid_t> children_;
};

class HeardWholeUnderLoad : public PulseServer {
  protected:
    std::string sink_arguments() const override { return ""; }
};

TEST_F(HeardWholeUnderLoad, EveryCpuBusyAndTheSinkAtItsLongestLatency) {
    ASSERT_EQ(sandbox.sbtalker().exit_code, 0);
    const Recorder recorder{"RecordedAtDefaultLatency", true, std::nullopt};
    BusyCpus busy;
    for (const Announcement& announcement : {announcements[0], announcements[2]}) {
        expect_heard_whole(
            sandbox, recorder, announcement,
            [&](std::optional<int> latency) { start_recording(latency); },
            [&] { return stop_recording(std::chrono::milliseconds(2500)); });
    }
    EXPECT_EQ(sandbox.remove().exit_code, 0);
}

// A server that stops while it plays: READ ends with the device's message
// once the played position has stood still, long before its text would
// have ended, and the driver speaks the next text once the server is back.
TEST_F(PulseServer, AServerStoppedInTheMiddleOfATextFailsItsRead) {
    ASSERT_EQ(sandbox.sbtalker().exit_code, 0);
    start_recording();
    const std::size_t before = recorded_bytes();
    std::unique_ptr<RunningProgram> reading = sandbox.start_read(announcements[3].text);
    ASSERT_TRUE(wait_for([&] { return recorded_bytes() > before + record_rate * 2 * 3; },
                         std::chrono::seconds(60)));
    server_->signal(SIGSTOP);
    const ProgramResult stopped = reading->finish();
    server_->signal(SIGCONT);
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_NE(stopped.err.find("did not finish playing in time"), std::string::npos) << stopped.err;

    const ProgramResult spoken = sandbox.read("Back again.");
    EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
    EXPECT_GT(loudest(stop_recording()), 0.05);
    EXPECT_EQ(sandbox.remove().exit_code, 0);
}

// The sink the sysop chose with PULSE_SINK, carried by each READ: a sink
// other than the server's default plays the text.
TEST_F(PulseServer, EachReadPlaysOnTheSinkItsPulseSinkNames) {
    const ProgramResult loaded =
        Child::run({"pactl", "load-module", "module-null-sink", "sink_name=kevorta_other"},
                   server_environment_, base_ + "/pactl.log");
    ASSERT_EQ(loaded.exit_code, 0) << read_file(base_ + "/pactl.log");
    ASSERT_EQ(sandbox.sbtalker().exit_code, 0);
    start_recording(20, "kevorta_other");
    sandbox.environment()["PULSE_SINK"] = "kevorta_other";
    const ProgramResult spoken = sandbox.read("The sysop chose these speakers.");
    EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
    EXPECT_GT(loudest(stop_recording()), 0.05) << "nothing on the sink PULSE_SINK named";
    sandbox.environment().erase("PULSE_SINK");
    EXPECT_EQ(sandbox.remove().exit_code, 0);
}

}  // namespace
}  // namespace kevorta::speech::testing
