// The driver's protocol version across an upgrade: a client that meets a
// driver of another version says so, its request is served all the same,
// and a driver older than a newly installed program is replaced by it once
// nothing is queued or spoken, in the same process, with its loads kept.
// The old driver is SBTALKER built to name protocol version 1; the upgrade
// is the new SBTALKER renamed over it, as a package manager installs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speech/engine/voices.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

constexpr const char* older_driver_said = "speaks protocol version 1, this program version 2";

class ProtocolVersion : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(installed());
        log_path = sandbox.scratch() + "/speech.log";
        sandbox.environment()["KEVORTA_LOG"] = log_path;
        sandbox.environment()["KEVORTA_NODE"] = door.node();
        install(std::string(KEVORTA_BINARY_DIR) + "/tests/SBTALKER-protocol-1");
        // Festival's voice is a module the driver loads from beside itself.
        std::filesystem::copy_file(speech_program("ke-vorta-festival.so"),
                                   installed() + "/ke-vorta-festival.so");
    }

    std::string installed() const { return sandbox.scratch() + "/installed"; }
    std::string installed_sbtalker() const { return installed() + "/SBTALKER"; }

    // Puts `program` in place as SBTALKER: written beside it, then renamed
    // over it, so a running copy keeps its own file.
    void install(const std::string& program) {
        const std::string next = installed() + "/SBTALKER.new";
        std::filesystem::copy_file(program, next,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(next.c_str(), 0755);
        std::filesystem::rename(next, installed_sbtalker());
    }

    ProgramResult load_installed() {
        return RunningProgram(
                   program_options(installed_sbtalker(), {"/DBLASTER"}, sandbox.environment()))
            .finish();
    }

    // Waits (far past any need) until the log holds `line`.
    bool log_shows(const std::string& line) {
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < give_up) {
            if (std::filesystem::exists(log_path) &&
                contains(file_bytes_or_empty(log_path), line)) {
                return true;
            }
            ::usleep(20000);
        }
        return false;
    }

    SpeechSandbox sandbox;
    StandInDoor door{sandbox.scratch()};
    std::string log_path;
};

TEST_F(ProtocolVersion, AnOlderDriverIsReplacedOnceIdleAndKeepsItsTextsAndLoads) {
    const ProgramResult loaded = load_installed();
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver.has_value());

    install(speech_program("SBTALKER"));
    // A client in the middle of its request keeps the driver busy: two
    // texts meet it meanwhile, and it speaks both itself.
    const int held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string part_of_a_request = "SPEAK 1000\nnode=";
    ASSERT_EQ(::send(held, part_of_a_request.data(), part_of_a_request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(part_of_a_request.size()));
    const ProgramResult first = sandbox.read("The first caller of the evening is on line one.");
    const ProgramResult second = sandbox.read("Second caller.");
    EXPECT_EQ(first.exit_status, 0) << first.standard_error;
    EXPECT_EQ(second.exit_status, 0) << second.standard_error;
    EXPECT_TRUE(contains(first.standard_error,
                         std::string(older_driver_said) +
                             ": the driver was started before an upgrade, and served this; the "
                             "new one takes over once nothing is queued or spoken"))
        << first.standard_error;
    EXPECT_EQ(sandbox.wav_files().size(), 2U);
    // The driver gives up on a request not sent within its time limit
    // (seconds): only while it has not, the driver is certainly still busy.
    pollfd closed_by_driver{held, POLLIN, 0};
    if (::poll(&closed_by_driver, 1, 0) == 0) {
        EXPECT_FALSE(contains(file_bytes_or_empty(log_path), "speech driver replaced"))
            << "replaced while a client was in the middle of its request";
    }
    ::close(held);

    EXPECT_TRUE(log_shows("the program at " + installed_sbtalker() +
                          " takes over once nothing is queued or spoken"));
    ASSERT_TRUE(log_shows("speech driver replaced by protocol version 2 (1 load(s) kept)"))
        << file_bytes_or_empty(log_path);
    EXPECT_EQ(sandbox.driver_pid(), driver) << "the same process, the same socket";
    EXPECT_TRUE(process_alive(*driver));

    // The node's load lives on in the new driver: it speaks, and its REMOVE
    // unloads it.
    const ProgramResult after = sandbox.read("Third caller.");
    EXPECT_EQ(after.exit_status, 0) << after.standard_error;
    EXPECT_FALSE(contains(after.standard_error, "protocol version")) << after.standard_error;
    EXPECT_EQ(sandbox.wav_files().size(), 3U);
    const ProgramResult removed = sandbox.remove();
    EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
    EXPECT_TRUE(contains(removed.standard_output, "Speech driver removed"))
        << removed.standard_output;
    EXPECT_TRUE(wait_until_gone(*driver));
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
}

TEST_F(ProtocolVersion, AnOlderDriverWithNoNewerProgramInstalledStaysAndServes) {
    // A newer client from elsewhere (another build): the driver's own
    // program is still the one installed, so there is nothing to replace it with.
    const ProgramResult loaded = load_installed();
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver.has_value());
    const ProgramResult spoken = sandbox.read("Hello.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_TRUE(contains(spoken.standard_error,
                         "READ: the resident speech driver " + std::string(older_driver_said)))
        << spoken.standard_error;
    EXPECT_TRUE(
        log_shows("no other program is installed where it came from, so it stays until "
                  "it unloads"))
        << file_bytes_or_empty(log_path);
    EXPECT_TRUE(contains(file_bytes_or_empty(log_path), older_driver_said))
        << "READ's own log line: " << file_bytes_or_empty(log_path);
    EXPECT_EQ(sandbox.wav_files().size(), 1U);
    const ProgramResult removed = sandbox.remove();
    EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
    EXPECT_TRUE(contains(removed.standard_error, "REMOVE: the resident speech driver"))
        << removed.standard_error;
    EXPECT_TRUE(wait_until_gone(*driver));
    EXPECT_FALSE(contains(file_bytes_or_empty(log_path), "speech driver replaced"))
        << file_bytes_or_empty(log_path);
    EXPECT_FALSE(contains(file_bytes_or_empty(log_path), "the program at"))
        << file_bytes_or_empty(log_path);
}

TEST_F(ProtocolVersion, ADriverOfTheSameVersionSaysNothingOfVersions) {
    install(speech_program("SBTALKER"));
    const ProgramResult loaded = load_installed();
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    const ProgramResult spoken = sandbox.read("Hello.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_EQ(spoken.standard_error, "");
    const ProgramResult removed = sandbox.remove();
    EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
    EXPECT_EQ(removed.standard_error, "");
    EXPECT_FALSE(contains(file_bytes_or_empty(log_path), "protocol version"))
        << file_bytes_or_empty(log_path);
}

// A driver from before versions were named, as far as SBTALKER meets it: it
// holds the lock, answers the LOAD that it is being unloaded, and goes.
TEST_F(ProtocolVersion, SbtalkerStartsItsOwnDriverWhenAVersionOneDriverIsUnloading) {
    std::filesystem::create_directories(sandbox.driver_directory());
    ::chmod(sandbox.driver_directory().c_str(), 0700);
    const int lock = ::open(sandbox.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::string request;
    std::thread old_driver([&] {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        // The whole request, as a driver reads it: its header names its length.
        char buffer[4096];
        for (;;) {
            const std::size_t header_end = request.find('\n');
            if (header_end != std::string::npos &&
                request.size() >=
                    header_end + 1 + std::stoul(request.substr(request.find(' ') + 1))) {
                break;
            }
            pollfd watched{client, POLLIN, 0};
            const ssize_t got =
                ::poll(&watched, 1, 60000) > 0 ? ::read(client, buffer, sizeof buffer) : 0;
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string answer = "FAIL Speech driver is being unloaded\n";
        (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        // Gone, as an unloading driver goes: socket and lock file first.
        ::unlink(sandbox.socket_path().c_str());
        ::unlink(sandbox.lock_path().c_str());
        ::close(listener);
        ::close(client);
        ::close(lock);
    });
    const ProgramResult loaded = sandbox.sbtalker();
    old_driver.join();
    EXPECT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    EXPECT_TRUE(contains(loaded.standard_output, "Speech driver loaded ("))
        << loaded.standard_output;
    EXPECT_TRUE(contains(request, "protocol=2\n")) << "the request names its version: " << request;
    EXPECT_TRUE(contains(loaded.standard_error,
                         std::string(older_driver_said) +
                             ": the driver was started before an upgrade, and served "
                             "this; the new one starts once no node holds it and its "
                             "queue is spoken"))
        << loaded.standard_error;
    const ProgramResult spoken = sandbox.read("Hello.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

TEST(ReadWords, TakesTheVoiceSettingAsSpeakingDoes) {
    // READ --words once read KEVORTA_VOICE by a rule of its own and refused
    // KAL16, which SBTALKER and READ take.
    struct Row {
        const char* rule;
        const char* voice;  // nullptr: unset
        bool taken;
        const char* same_words_as;  // the voice it must say the words of
    };
    const std::string default_name(default_voice);
    const Row rows[] = {
        {"a voice in capitals is that voice", "KAL16", true, "kal16"},
        {"in mixed case too", "Awb", true, "awb"},
        {"unset is the default voice", nullptr, true, default_name.c_str()},
        {"empty is the default voice", "", true, default_name.c_str()},
        {"an unknown voice is refused with the settings' message", "Robot", false, nullptr},
    };
    SpeechSandbox sandbox;
    const std::string input = sandbox.scratch() + "/text.txt";
    write_file(input, "Call 555-1234 at 9:30 on 3/4.\n");
    const auto words = [&](const char* voice) {
        std::map<std::string, std::string> environment = sandbox.environment();
        if (voice != nullptr) {
            environment["KEVORTA_VOICE"] = voice;
        }
        return RunningProgram(
                   program_options(speech_program("READ"), {"--words"}, environment, input))
            .finish();
    };
    for (const Row& row : rows) {
        const ProgramResult said = words(row.voice);
        if (!row.taken) {
            EXPECT_EQ(said.exit_status, 1) << row.rule;
            EXPECT_EQ(said.standard_error,
                      std::string("READ: KEVORTA_VOICE must be slt, kal16, rms, awb or "
                                  "slt-hts, not ") +
                          row.voice + "\n")
                << row.rule;
            // The same words as speaking it would refuse it with.
            const ProgramResult spoken = [&] {
                std::map<std::string, std::string> environment = sandbox.environment();
                environment["KEVORTA_VOICE"] = row.voice;
                return RunningProgram(
                           program_options(speech_program("READ"), {}, environment, input))
                    .finish();
            }();
            EXPECT_EQ(spoken.standard_error, said.standard_error) << row.rule;
            continue;
        }
        EXPECT_EQ(said.exit_status, 0) << row.rule << ": " << said.standard_error;
        EXPECT_FALSE(said.standard_output.empty()) << row.rule;
        EXPECT_EQ(said.standard_output, words(row.same_words_as).standard_output) << row.rule;
    }
}

}  // namespace
}  // namespace kevorta::speech::testing
