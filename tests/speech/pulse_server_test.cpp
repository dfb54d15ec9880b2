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
#include <ostream>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "speech/driver/driver.h"
#include "speech/driver/node_key.h"
#include "speech/driver/player.h"
#include "speech/engine/flite_engine.h"
#include "tests/speech/speech_harness.h"
#include "tests/support/sound_server.h"

namespace kevorta::speech::testing {
namespace {

using kevorta::testing::PrivateSoundServer;
using kevorta::testing::wait_for;

constexpr int record_rate = PrivateSoundServer::record_rate;

class PulseServer : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = sandbox.scratch() + "/pulse";
        server_ = std::make_unique<PrivateSoundServer>(base_, sandbox.environment(), "kevorta_test",
                                                       sink_arguments());
        if (!server_->started()) {
            GTEST_SKIP() << "pulseaudio cannot start here: " << server_->problem();
        }
        socket_ = server_->socket();
        sandbox.environment()["KEVORTA_SPEECH"] = "device";
        sandbox.environment()["PULSE_SERVER"] = "unix:" + socket_;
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

    // The null sink's format (module-null-sink arguments); empty is the
    // server's default format.
    virtual std::string sink_arguments() const { return "rate=16000 channels=1"; }

    // Starts recording a sink's monitor, at a latency of `latency_ms` (none:
    // parec's default, which leaves the sink at its longest); returns once
    // samples flow.
    void start_recording(std::optional<int> latency_ms = 20,
                         const std::string& sink = "kevorta_test") {
        ASSERT_TRUE(server_->start_recording(latency_ms, sink)) << "parec records nothing";
    }

    std::size_t recorded_bytes() const { return server_->recorded_bytes(); }

    // Stops recording once `more` of sound has arrived after this moment.
    std::vector<std::int16_t> stop_recording(
        std::chrono::milliseconds more = std::chrono::milliseconds(500)) {
        return server_->stop_recording(more);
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
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
    std::unique_ptr<PrivateSoundServer> server_;
};

TEST_F(PulseServer, SpeechArrivesAtTheSoundServer) {
    const ProgramResult loaded = sandbox.sbtalker();
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    EXPECT_TRUE(std::string(loaded.standard_output).find("default sound device") !=
                std::string::npos)
        << loaded.standard_output;
    start_recording();
    const std::size_t before_speech = recorded_bytes() / 2;
    const ProgramResult spoken = sandbox.read("The sysop hears who logged on.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    const std::vector<std::int16_t> recorded = stop_recording();
    ASSERT_GT(recorded.size(), before_speech + record_rate) << "too short a recording";
    EXPECT_LT(loudest(std::vector<std::int16_t>(
                  recorded.begin(), recorded.begin() + static_cast<long>(before_speech))),
              0.001)
        << "the sink was not silent before the text";
    EXPECT_GT(loudest(recorded), 0.05) << "no speech arrived at the sound server";
    EXPECT_TRUE(sandbox.wav_files().empty());
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// Festival's voice plays at its own 32 kHz: the sound heard lasts as long
// as the WAV file of the same text (played at a wrong rate, it would not).
TEST_F(PulseServer, FestivalsVoiceIsHeardAtItsOwnRate) {
    sandbox.environment()["KEVORTA_VOICE"] = "slt-hts";
    const ProgramResult loaded = sandbox.sbtalker();
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    const std::string text = "The sysop hears who logged on. Festival says it.";
    sandbox.environment()["KEVORTA_SPEECH"] = "wav:" + sandbox.wav_directory();
    ASSERT_EQ(sandbox.read(text).exit_status, 0);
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
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    const std::vector<std::int16_t> recorded = stop_recording();
    const double expected = heard_seconds(wave->samples, wave->rate);
    ASSERT_GT(expected, 1.5);
    EXPECT_NEAR(heard_seconds(recorded, record_rate), expected, 0.25);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

TEST_F(PulseServer, HangingSoundServerFailsTheReadAndTheDriverRecovers) {
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    server_->signal(SIGSTOP);
    const ProgramResult frozen = sandbox.read("Hello.");
    server_->signal(SIGCONT);
    EXPECT_EQ(frozen.exit_status, 1);
    EXPECT_NE(frozen.standard_error.find("did not finish playing in time"), std::string::npos)
        << frozen.standard_error;

    start_recording();
    const ProgramResult spoken = sandbox.read("Back again.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_GT(loudest(stop_recording()), 0.05);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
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
    EXPECT_EQ(written.exit_status, 0) << written.standard_error;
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
    EXPECT_EQ(spoken.exit_status, 0) << announcement.name << ": " << spoken.standard_error;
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
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    for (const Announcement& announcement : announcements) {
        expect_heard_whole(
            sandbox, recorder, announcement,
            [&](std::optional<int> latency) { start_recording(latency); },
            [&] { return stop_recording(std::chrono::milliseconds(2500)); });
    }
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SinksAndRecorders, HeardWhole,
    ::testing::Combine(::testing::Values(SinkFormat{"ServerDefault", ""},
                                         SinkFormat{"Stereo48k", "rate=48000 channels=2"},
                                         SinkFormat{"Mono16k", "rate=16000 channels=1"}),
                       ::testing::Values(Recorder{"RecordedAtDefaultLatency", true, std::nullopt},
                                         Recorder{"RecordedAt20ms", true, 20},
                                         Recorder{"NotRecorded", false, std::nullopt})),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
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
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    const Recorder recorder{"RecordedAtDefaultLatency", true, std::nullopt};
    BusyCpus busy;
    for (const Announcement& announcement : {announcements[0], announcements[2]}) {
        expect_heard_whole(
            sandbox, recorder, announcement,
            [&](std::optional<int> latency) { start_recording(latency); },
            [&] { return stop_recording(std::chrono::milliseconds(2500)); });
    }
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// A server that stops while it plays: READ ends with the device's message
// once the played position has stood still, long before its text would
// have ended, and the driver speaks the next text once the server is back.
TEST_F(PulseServer, AServerStoppedInTheMiddleOfATextFailsItsRead) {
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    start_recording();
    const std::size_t before = recorded_bytes();
    std::unique_ptr<RunningProgram> reading = sandbox.start_read(announcements[3].text);
    ASSERT_TRUE(wait_for([&] { return recorded_bytes() > before + record_rate * 2 * 3; },
                         std::chrono::seconds(60)));
    server_->signal(SIGSTOP);
    const ProgramResult stopped = reading->finish();
    server_->signal(SIGCONT);
    EXPECT_EQ(stopped.exit_status, 1);
    EXPECT_NE(stopped.standard_error.find("did not finish playing in time"), std::string::npos)
        << stopped.standard_error;

    const ProgramResult spoken = sandbox.read("Back again.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_GT(loudest(stop_recording()), 0.05);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// The sink the sysop chose with PULSE_SINK, carried by each READ: a sink
// other than the server's default plays the text.
TEST_F(PulseServer, EachReadPlaysOnTheSinkItsPulseSinkNames) {
    const ProgramResult loaded =
        server_->run_client({"pactl", "load-module", "module-null-sink", "sink_name=kevorta_other"},
                            base_ + "/pactl.log");
    ASSERT_EQ(loaded.exit_status, 0) << file_bytes_or_empty(base_ + "/pactl.log");
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    start_recording(20, "kevorta_other");
    sandbox.environment()["PULSE_SINK"] = "kevorta_other";
    const ProgramResult spoken = sandbox.read("The sysop chose these speakers.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_GT(loudest(stop_recording()), 0.05) << "nothing on the sink PULSE_SINK named";
    sandbox.environment().erase("PULSE_SINK");
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// How long there is speech in some sound: its hundredths of a second that
// are not silence. Two texts played over each other make less of it than
// the two alone, a text cut short makes less than its WAV file.
double speaking_seconds(const std::vector<std::int16_t>& samples, int rate) {
    const std::size_t window = static_cast<std::size_t>(rate / 100);
    std::size_t loud = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        if (rms(std::vector<std::int16_t>(samples.begin() + static_cast<long>(start),
                                          samples.begin() + static_cast<long>(start + window))) >
            0.01) {
            ++loud;
        }
    }
    return static_cast<double>(loud * window) / rate;
}

// The lines of a KEVORTA_LOG file in the order they were written (every
// program appends whole lines to it).
std::vector<std::string> log_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(file_bytes_or_empty(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The position of the first line from `from` on that holds every one of
// `parts`; the number of lines when there is none.
std::size_t first_line(const std::vector<std::string>& lines, const std::vector<std::string>& parts,
                       std::size_t from = 0) {
    for (std::size_t at = from; at < lines.size(); ++at) {
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                return lines[at].find(part) != std::string::npos;
            })) {
            return at;
        }
    }
    return lines.size();
}

// Whether a line of the log at `path` holds every one of `parts`. The log
// is read once: one read to search and another to count would see a line
// written in between as a match.
bool log_holds(const std::string& path, const std::vector<std::string>& parts) {
    const std::vector<std::string> lines = log_lines(path);
    return first_line(lines, parts) < lines.size();
}

// The node directory a log line names ("[<pid>.<start>:<directory>]").
std::string node_directory_of(const std::string& line) {
    const std::size_t open = line.find(" [");
    const std::size_t colon = open == std::string::npos ? open : line.find(':', open);
    const std::size_t close = colon == std::string::npos ? colon : line.find("] ", colon);
    return close == std::string::npos ? "" : line.substr(colon + 1, close - colon - 1);
}

// Ten BBS nodes of one user, each with its own node directory, sharing a
// speech directory, their doors run with the real command processor and
// speech package against the private sound server.
class TenDoors : public PulseServer {
  protected:
    static constexpr int node_count = 10;

    void SetUp() override {
        PulseServer::SetUp();
        if (IsSkipped()) {
            return;
        }
        log_ = sandbox.scratch() + "/events.log";
        speech_directory_ = sandbox.scratch() + "/SPEECH";
        ASSERT_EQ(::mkdir(speech_directory_.c_str(), 0700), 0);
        const std::string binaries = std::filesystem::path(speech_program("READ")).parent_path();
        door_ = std::filesystem::path(binaries).parent_path() / "ke-vorta";
        std::map<std::string, std::string>& environment = sandbox.environment();
        environment["KEVORTA_LOG"] = log_;
        environment["KEVORTA_CONSOLE"] = "none";
        environment["COMSPEC"] = std::filesystem::path(binaries).parent_path() / "kvcommand";
        environment["PATH"] = binaries + ":/usr/bin:/bin";
        for (int index = 0; index < node_count; ++index) {
            nodes_.push_back(make_node(index));
        }
    }

    std::string make_node(int index) {
        static const char* const callers[node_count] = {"ALICE", "BOB",   "CAROL", "DAVE", "ERIN",
                                                        "FRANK", "GRACE", "HEIDI", "IVAN", "JUDY"};
        const std::string directory = sandbox.scratch() + "/NODE" + std::to_string(index + 1);
        EXPECT_EQ(::mkdir(directory.c_str(), 0700), 0);
        write_file(directory + "/KE-VORTA.CFG", speech_directory_ + "\r\n" + directory + "\r\n");
        std::string drop_file;
        for (int line = 1; line <= 52; ++line) {
            drop_file +=
                (line == 10 ? std::string(callers[index]) : "LINE" + std::to_string(line)) + "\r\n";
        }
        write_file(directory + "/DOOR.SYS", drop_file);
        // The first node's announcement is long: ten doors have ended long
        // before it has, however slow the machine.
        write_file(directory + "/T.TXT",
                   index == 0 ? std::string("Attention sysop, caller *10 is on line. ") +
                                    announcements[1].text + "\r\n"
                              : std::string("Caller *10 is on line.\r\n"));
        return directory;
    }

    std::unique_ptr<RunningProgram> start_door(int index) {
        return std::make_unique<RunningProgram>(program_options(
            "/usr/bin/env", std::vector<std::string>{"-C", nodes_[index], door_, "T.TXT"},
            sandbox.environment(), ""));
    }

    // How long each node's announcement speaks, from its WAV file.
    std::vector<double> wav_lengths() {
        std::map<std::string, std::string>& environment = sandbox.environment();
        environment["KEVORTA_SPEECH"] = "wav:" + sandbox.wav_directory();
        std::vector<double> lengths;
        for (int index = 0; index < node_count; ++index) {
            const ProgramResult run = start_door(index)->finish();
            EXPECT_EQ(run.exit_status, 0) << run.standard_error;
            const std::vector<std::string> files = sandbox.wav_files();
            const std::optional<Wave> wave = files.empty() ? std::nullopt : read_wav(files.back());
            lengths.push_back(wave ? speaking_seconds(wave->samples, wave->rate) : 0);
            for (const std::string& file : files) {
                std::filesystem::remove(file);
            }
        }
        environment["KEVORTA_SPEECH"] = "device";
        std::filesystem::remove(log_);
        return lengths;
    }

    // Waits until the driver has written its last line.
    void wait_until_unloaded() {
        EXPECT_TRUE(wait_for(
            [&] {
                return log_holds(log_, {"kevorta-speech[", "speech driver unloaded"});
            },
            std::chrono::seconds(300)))
            << "the driver did not unload";
    }

    std::string log_;
    std::string speech_directory_;
    std::string door_;
    std::vector<std::string> nodes_;
};

// Under KEVORTA_READ=queued ten doors started at once all end with status 0
// before the first announcement has finished playing: the first door's text
// is in the queue before the other nine start, and the log shows every door
// ended before the driver's word that the first text has been spoken. The
// sink then hears all ten, one after another, each whole, in the order they
// were queued, and the driver unloads after the last.
TEST_F(TenDoors, QueuedDoorsEndBeforeTheFirstAnnouncementHasPlayed) {
    const std::vector<double> lengths = wav_lengths();
    sandbox.environment()["KEVORTA_READ"] = "queued";
    start_recording();
    std::vector<std::unique_ptr<RunningProgram>> doors;
    doors.push_back(start_door(0));
    ASSERT_TRUE(wait_for(
        [&] {
            return log_holds(log_, {"kevorta-speech[", "text queued"});
        },
        std::chrono::seconds(120)));
    for (int index = 1; index < node_count; ++index) {
        doors.push_back(start_door(index));
    }
    for (int index = 0; index < node_count; ++index) {
        const ProgramResult run = doors[index]->finish();
        EXPECT_EQ(run.exit_status, 0) << nodes_[index] << ": " << run.standard_error;
    }
    wait_until_unloaded();
    const std::vector<std::int16_t> recorded = stop_recording();

    const std::vector<std::string> lines = log_lines(log_);
    const std::size_t first_spoken = first_line(lines, {"kevorta-speech[", "] text spoken: "});
    ASSERT_LT(first_spoken, lines.size()) << file_bytes_or_empty(log_);
    for (const std::string& node : nodes_) {
        const std::size_t ended =
            first_line(lines, {"ke-vorta[", ":" + node + "] caller announced"});
        ASSERT_LT(ended, lines.size()) << node << " did not end announced";
        EXPECT_LT(ended, first_spoken) << node << "'s door waited for the first announcement";
    }
    // Spoken in the order queued, each once, and nothing after the unload.
    std::vector<std::string> queued;
    std::vector<std::string> spoken;
    for (const std::string& line : lines) {
        if (line.find("kevorta-speech[") == std::string::npos) {
            continue;
        }
        if (line.find("] text queued for ") != std::string::npos) {
            queued.push_back(node_directory_of(line));
        } else if (line.find("] text spoken: ") != std::string::npos) {
            spoken.push_back(node_directory_of(line));
        } else if (line.find("] text not spoken") != std::string::npos ||
                   line.find("queued text not spoken") != std::string::npos) {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(queued.size(), static_cast<std::size_t>(node_count));
    EXPECT_EQ(spoken, queued);
    const std::size_t unloaded = first_line(lines, {"kevorta-speech[", "speech driver unloaded"});
    EXPECT_GT(unloaded,
              first_line(lines, {"kevorta-speech[", "] text spoken: "},
                         first_line(lines, {":" + nodes_[node_count - 1] + "]", "text queued"})));
    for (std::size_t at = unloaded + 1; at < lines.size(); ++at) {
        EXPECT_EQ(lines[at].find("kevorta-speech["), std::string::npos) << lines[at];
    }
    // All of it heard, none over another: as much speech as the ten WAV files.
    double expected = 0;
    for (const double length : lengths) {
        ASSERT_GT(length, 0.5);
        expected += length;
    }
    const double heard = speaking_seconds(recorded, record_rate);
    EXPECT_NEAR(heard, expected, expected / 10)
        << "the sink's monitor heard " << heard << " s of speech of " << expected << " s";
    EXPECT_FALSE(std::filesystem::exists(speech_directory_ + "/FINAL.TXT"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
}

// Under KEVORTA_READ=spoken (the default) each door's READ ends only after
// its own text has been spoken: the log holds the driver's word that a
// node's text was spoken before that node's READ ended, and the doors end
// one after another.
TEST_F(TenDoors, SpokenReadsEndAfterTheirOwnText) {
    const std::vector<double> lengths = wav_lengths();
    sandbox.environment().erase("KEVORTA_READ");
    start_recording();
    std::vector<std::unique_ptr<RunningProgram>> doors;
    for (int index = 0; index < node_count; ++index) {
        doors.push_back(start_door(index));
    }
    for (int index = 0; index < node_count; ++index) {
        const ProgramResult run = doors[index]->finish();
        EXPECT_EQ(run.exit_status, 0) << nodes_[index] << ": " << run.standard_error;
    }
    wait_until_unloaded();
    const std::vector<std::int16_t> recorded = stop_recording();
    const std::vector<std::string> lines = log_lines(log_);
    for (const std::string& node : nodes_) {
        const std::size_t spoken =
            first_line(lines, {"kevorta-speech[", ":" + node + "] text spoken: "});
        const std::size_t read_ended = first_line(lines, {"READ[", ":" + node + "] text spoken: "});
        ASSERT_LT(spoken, lines.size()) << node;
        ASSERT_LT(read_ended, lines.size()) << node;
        EXPECT_LT(spoken, read_ended) << node << "'s READ ended before its text was spoken";
        EXPECT_LT(read_ended, first_line(lines, {"ke-vorta[", ":" + node + "] caller announced"}));
    }
    double expected = 0;
    for (const double length : lengths) {
        expected += length;
    }
    const double heard = speaking_seconds(recorded, record_rate);
    EXPECT_NEAR(heard, expected, expected / 10)
        << "the sink's monitor heard " << heard << " s of speech of " << expected << " s";
}

// A queued text whose sound server stops: its READ has ended with status 0,
// so the driver's log says which node's text was not spoken, and why. While
// the first text hangs, the queue fills; a text beyond it fails its READ at
// once, and a bad KEVORTA_READ fails READ with a message.
TEST_F(PulseServer, AQueuedTextThatFailsLaterIsLoggedWithItsNode) {
    const std::string log = sandbox.scratch() + "/events.log";
    const std::optional<ProcessAnchor> ours = anchor_of(::getpid());
    ASSERT_TRUE(ours);
    std::map<std::string, std::string>& environment = sandbox.environment();
    environment["KEVORTA_LOG"] = log;
    environment["KEVORTA_NODE"] = ours->text() + ":/srv/bbs/node7";
    environment["KEVORTA_READ"] = "queued";
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);

    environment["KEVORTA_READ"] = "soon";
    const ProgramResult bad = sandbox.read("Hello.");
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_NE(bad.standard_error.find("KEVORTA_READ must be spoken or queued, not soon"),
              std::string::npos)
        << bad.standard_error;
    environment["KEVORTA_READ"] = "queued";

    server_->signal(SIGSTOP);
    const ProgramResult accepted = sandbox.read("This text meets a stopped server.");
    EXPECT_EQ(accepted.exit_status, 0) << accepted.standard_error;
    // The player holds the first text (it takes the queue's head before the
    // driver reads the next request); the rest wait, up to the queue's bound.
    environment["KEVORTA_NODE"] = ours->text() + ":/srv/bbs/node8";
    int refused = 0;
    std::string refusal;
    for (std::size_t text = 0; text <= max_queued_texts && refused == 0; ++text) {
        const ProgramResult more = sandbox.read("Hi.");
        if (more.exit_status != 0) {
            ++refused;
            refusal = more.standard_error;
        }
    }
    EXPECT_EQ(refused, 1) << "a full queue took more texts";
    EXPECT_NE(refusal.find("Speech driver is too busy"), std::string::npos) << refusal;

    const bool failed = wait_for(
        [&] {
            return log_holds(log, {"kevorta-speech[", "queued text not spoken"});
        },
        std::chrono::seconds(120));
    server_->signal(SIGCONT);
    ASSERT_TRUE(failed) << file_bytes_or_empty(log);
    const std::vector<std::string> lines = log_lines(log);
    const std::string& line =
        lines[first_line(lines, {"kevorta-speech[", "queued text not spoken"})];
    EXPECT_EQ(node_directory_of(line), "/srv/bbs/node7") << line;
    EXPECT_NE(line.find("did not finish playing in time"), std::string::npos) << line;

    // REMOVE returns at once; the driver speaks what is left, then leaves.
    environment["KEVORTA_NODE"] = ours->text() + ":/srv/bbs/node7";
    const ProgramResult removed = sandbox.remove();
    EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
    EXPECT_NE(removed.standard_output.find("queued text(s) are spoken"), std::string::npos)
        << removed.standard_output;
    EXPECT_TRUE(wait_for(
        [&] {
            return log_holds(log, {"kevorta-speech[", "speech driver unloaded"});
        },
        std::chrono::seconds(300)));
}

}  // namespace
}  // namespace kevorta::speech::testing
