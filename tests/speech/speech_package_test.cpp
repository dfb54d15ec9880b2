// SBTALKER, READ and REMOVE run as the door runs them, speaking into WAV files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include <ostream>
#include <sstream>
#include <thread>

#include "speech/output/wav_writer.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {
namespace {

// Speech is loud: quiet passages included, flite's voices average far above this.
constexpr double silence_level = 0.02;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The audio of one WAV file, checked to be speech-like: valid, long enough, not silent.
Wave expect_speech(const std::string& path, double minimum_seconds) {
    const std::optional<Wave> wave = read_wav(path);
    EXPECT_TRUE(wave) << path << " is no valid PCM WAV file";
    if (!wave) {
        return {};
    }
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->bits, 16);
    EXPECT_EQ(wave->rate, 16000);
    EXPECT_GE(static_cast<double>(wave->samples.size()) / wave->rate, minimum_seconds) << path;
    EXPECT_GT(rms(wave->samples), silence_level) << path << " is silent";
    return *wave;
}

class SpeechPackage : public ::testing::Test {
  protected:
    SpeechSandbox sandbox;

    void load() {
        const ProgramResult loaded = sandbox.sbtalker();
        ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_output << loaded.standard_error;
    }
};

TEST_F(SpeechPackage, LoadReadRemoveSpeaksIntoAWavFileAndLeavesNothingBehind) {
    const ProgramResult loaded = sandbox.sbtalker();
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    EXPECT_TRUE(contains(loaded.standard_output, "Speech driver loaded")) << loaded.standard_output;
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);
    EXPECT_TRUE(process_alive(*driver)) << "the driver stays resident after SBTALKER";

    const ProgramResult spoken = sandbox.read("Caller John Smith from Springfield is on line.\r\n");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    EXPECT_EQ(spoken.standard_output, "");
    // READ has ended, so the file is complete under its final name.
    const std::vector<std::string> files = sandbox.wav_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), "speech-0001.wav");
    expect_speech(files[0], 1.5);

    const ProgramResult removed = sandbox.remove();
    EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
    EXPECT_TRUE(contains(removed.standard_output, "Speech driver removed"))
        << removed.standard_output;
    EXPECT_TRUE(wait_until_gone(*driver)) << "the driver process is still there";
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.lock_path()));
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.driver_directory()));
    EXPECT_EQ(sandbox.wav_directory_entries(), std::vector<std::string>{"speech-0001.wav"});
}

TEST_F(SpeechPackage, WithoutADriverReadAndRemoveFailWithAMessage) {
    for (int round = 0; round < 2; ++round) {
        // Round 0: nothing was ever loaded; round 1: loaded and removed again.
        const ProgramResult read = sandbox.read("Hello.");
        EXPECT_EQ(read.exit_status, 1);
        EXPECT_EQ(read.standard_error, "Speech driver not loaded\n");
        const ProgramResult removed = sandbox.remove();
        EXPECT_EQ(removed.exit_status, 1);
        EXPECT_EQ(removed.standard_error, "Speech driver not loaded\n");
        if (round == 0) {
            load();
            ASSERT_EQ(sandbox.remove().exit_status, 0);
        }
    }
    EXPECT_TRUE(sandbox.wav_files().empty());
}

TEST_F(SpeechPackage, SecondSbtalkerReportsTheResidentDriver) {
    load();
    const std::optional<pid_t> first = sandbox.driver_pid();
    const ProgramResult again = sandbox.sbtalker();
    EXPECT_EQ(again.exit_status, 0) << again.standard_error;
    EXPECT_TRUE(contains(again.standard_output, "Speech driver already loaded"))
        << again.standard_output;
    EXPECT_EQ(sandbox.driver_pid(), first) << "no second driver";
    EXPECT_EQ(sandbox.remove().exit_status, 0);
    EXPECT_EQ(sandbox.remove().exit_status, 1) << "one REMOVE unloads the one driver";
}

TEST_F(SpeechPackage, DriverIsDetachedFromItsStarter) {
    // An inheritable descriptor the driver must not keep, as a command
    // processor's open files would be.
    int extra[2];
    ASSERT_EQ(::pipe(extra), 0);
    RunningProgram starter(program_options(speech_program("SBTALKER"), {"/DBLASTER"},
                                           sandbox.environment(), "", {extra[0], extra[1]}));
    // finish() returns only when SBTALKER's output pipes are closed by every
    // process holding them: the driver too.
    const ProgramResult loaded = starter.finish();
    ::close(extra[1]);
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);

    const std::string proc = "/proc/" + std::to_string(*driver);
    std::string stat = file_bytes_or_empty(proc + "/stat");
    stat = stat.substr(stat.rfind(')') + 2);
    std::istringstream fields(stat);
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_NE(session, static_cast<long>(::getsid(0))) << "the driver has a session of its own";
    EXPECT_NE(session, static_cast<long>(*driver))
        << "not a session leader: it can get no terminal";

    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const std::string target = std::filesystem::read_symlink(entry.path()).string();
        if (fd <= 2) {
            EXPECT_EQ(target, "/dev/null") << "standard handle " << fd;
        } else {
            const bool own = contains(target, "socket:") || contains(target, "anon_inode:") ||
                             target == sandbox.lock_path();
            EXPECT_TRUE(own) << "driver holds descriptor " << fd << " -> " << target;
        }
    }
    // Nobody but the test holds the write end now, so reading the pipe ends.
    char byte = 0;
    EXPECT_EQ(::read(extra[0], &byte, 1), 0);
    ::close(extra[0]);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

TEST_F(SpeechPackage, TwoReadsAtOnceAreBothSpokenOneAfterTheOther) {
    load();
    const std::string short_text = "Node one.";
    const std::string long_text =
        "Node two announces a caller from a town with a rather long name, Llanfair.";
    auto first = sandbox.start_read(long_text);
    auto second = sandbox.start_read(short_text);
    const ProgramResult first_result = first->finish();
    const ProgramResult second_result = second->finish();
    EXPECT_EQ(first_result.exit_status, 0) << first_result.standard_error;
    EXPECT_EQ(second_result.exit_status, 0) << second_result.standard_error;
    const std::vector<std::string> files = sandbox.wav_files();
    ASSERT_EQ(files.size(), 2u);

    // Each file holds exactly one text, never a mix: compare with each text spoken alone.
    std::vector<std::size_t> together;
    for (const std::string& file : files) {
        together.push_back(expect_speech(file, 0.5).samples.size());
        std::filesystem::remove(file);
    }
    std::vector<std::size_t> alone;
    for (const std::string& text : {short_text, long_text}) {
        ASSERT_EQ(sandbox.read(text).exit_status, 0);
        alone.push_back(read_wav(sandbox.wav_files().back())->samples.size());
    }
    std::sort(together.begin(), together.end());
    std::sort(alone.begin(), alone.end());
    EXPECT_EQ(together, alone);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

TEST_F(SpeechPackage, RemoveWaitsForTheTextBeingSpoken) {
    load();
    // Long enough that REMOVE arrives while it is still being synthesised.
    std::string text;
    for (int line = 0; line < 8; ++line) {
        text += "This is line number " + std::to_string(line) + " of a longer announcement.\n";
    }
    auto reader = sandbox.start_read(text);
    // Wait until the driver is working on it (its hidden file exists).
    bool started = false;
    for (int attempt = 0; attempt < 20000 && !started; ++attempt) {
        for (const std::string& name : sandbox.wav_directory_entries()) {
            started = started || name.rfind(".speech-", 0) == 0 || name.rfind("speech-", 0) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(started);
    const ProgramResult removed = sandbox.remove();
    const ProgramResult spoken = reader->finish();
    EXPECT_EQ(removed.exit_status, 0) << removed.standard_error;
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    ASSERT_EQ(sandbox.wav_files().size(), 1u);
    expect_speech(sandbox.wav_files()[0], 8.0);
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
}

TEST_F(SpeechPackage, StaleSocketOfAKilledDriverIsReplaced) {
    load();
    const std::optional<pid_t> killed = sandbox.driver_pid();
    ASSERT_TRUE(killed);
    ASSERT_EQ(::kill(*killed, SIGKILL), 0);
    ASSERT_TRUE(wait_until_gone(*killed));
    ASSERT_TRUE(std::filesystem::exists(sandbox.socket_path())) << "the socket file stays behind";

    const ProgramResult orphaned = sandbox.read("Hello.");
    EXPECT_EQ(orphaned.exit_status, 1);
    EXPECT_EQ(orphaned.standard_error, "Speech driver not loaded\n");

    const ProgramResult reloaded = sandbox.sbtalker();
    EXPECT_EQ(reloaded.exit_status, 0) << reloaded.standard_error;
    EXPECT_TRUE(contains(reloaded.standard_output, "Speech driver loaded"))
        << reloaded.standard_output;
    EXPECT_NE(sandbox.driver_pid(), killed);
    EXPECT_EQ(sandbox.read("Hello again.").exit_status, 0);
    EXPECT_EQ(sandbox.wav_files().size(), 1u);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// A driver killed in the middle of a text leaves no half WAV file behind:
// its engine child finds the driver gone at its next report and takes its
// unfinished file away before it ends.
TEST_F(SpeechPackage, DriverKilledWhileWritingLeavesNoHalfWavFile) {
    load();
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);
    std::string text;
    for (int line = 0; line < 30; ++line) {
        text += "A long announcement that keeps the speech engine busy for a while.\n";
    }
    const auto unfinished = [&] {
        const std::vector<std::string> names = sandbox.wav_directory_entries();
        return std::any_of(names.begin(), names.end(), is_wav_temporary_name);
    };
    const std::unique_ptr<RunningProgram> reader = sandbox.start_read(text);
    bool writing = false;
    for (int attempt = 0; attempt < 20000 && !writing; ++attempt) {
        writing = unfinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing) << "the engine never started its file";
    ASSERT_EQ(::kill(*driver, SIGKILL), 0);
    ASSERT_TRUE(wait_until_gone(*driver));
    EXPECT_EQ(reader->finish().exit_status, 1);

    bool cleaned = false;
    for (int attempt = 0; attempt < 5000 && !cleaned; ++attempt) {
        cleaned = !unfinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(cleaned) << "a half WAV file stays behind";
    EXPECT_TRUE(sandbox.wav_files().empty());
}

// A READ killed while its text is spoken has handed the text over: it is
// finished all the same, and the driver serves the next READ as before.
TEST_F(SpeechPackage, ReadKilledWhileSpeakingLeavesTheDriverWhole) {
    load();
    std::string text;
    for (int line = 0; line < 6; ++line) {
        text += "A long announcement that keeps the speech engine busy for a while.\n";
    }
    const std::unique_ptr<RunningProgram> reader = sandbox.start_read(text);
    bool writing = false;
    for (int attempt = 0; attempt < 20000 && !writing; ++attempt) {
        const std::vector<std::string> names = sandbox.wav_directory_entries();
        writing = std::any_of(names.begin(), names.end(), is_wav_temporary_name);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing) << "the engine never started on the text";
    ASSERT_EQ(::kill(reader->pid(), SIGKILL), 0);
    EXPECT_EQ(reader->finish().exit_status, 128 + SIGKILL);

    const ProgramResult next = sandbox.read("The next caller is on line.");
    EXPECT_EQ(next.exit_status, 0) << next.standard_error;
    EXPECT_EQ(sandbox.remove().exit_status, 0);
    const std::vector<std::string> files = sandbox.wav_files();
    ASSERT_EQ(files.size(), 2u);
    expect_speech(files[0], 10.0);  // the killed READ's text, whole
    expect_speech(files[1], 1.0);
    EXPECT_EQ(sandbox.wav_directory_entries().size(), 2u) << "a temporary file stays behind";
}

TEST_F(SpeechPackage, TerminatedDriverCleansUpAfterItself) {
    load();
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);
    ASSERT_EQ(::kill(*driver, SIGTERM), 0);
    EXPECT_TRUE(wait_until_gone(*driver));
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.lock_path()));
    EXPECT_EQ(sandbox.read("Hello.").standard_error, "Speech driver not loaded\n");
}

TEST_F(SpeechPackage, UnsafeRuntimeDirectoryIsRefused) {
    struct Row {
        const char* rule;
        std::function<void(const std::string&)> make;  // makes the driver directory
        const char* message;
        bool needs_root;
    };
    const std::string elsewhere = sandbox.scratch() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const Row rows[] = {
        {"open to others",
         [](const std::string& path) {
             ::mkdir(path.c_str(), 0700);
             ::chmod(path.c_str(), 0777);
         },
         "open to other users", false},
        {"a link to a directory",
         [&](const std::string& path) { ::symlink(elsewhere.c_str(), path.c_str()); },
         "symbolic link", false},
        {"a plain file", [](const std::string& path) { write_file(path, ""); }, "not a directory",
         false},
    };
    for (const Row& row : rows) {
        if (row.needs_root && ::geteuid() != 0) {
            continue;
        }
        const std::string directory = sandbox.driver_directory();
        std::filesystem::remove_all(directory);
        row.make(directory);
        const ProgramResult loaded = sandbox.sbtalker();
        EXPECT_EQ(loaded.exit_status, 1) << row.rule;
        EXPECT_TRUE(contains(loaded.standard_error, "refused") &&
                    contains(loaded.standard_error, row.message))
            << row.rule << ": " << loaded.standard_error;
        const ProgramResult read = sandbox.read("Hello.");
        EXPECT_EQ(read.exit_status, 1) << row.rule;
        EXPECT_TRUE(contains(read.standard_error, "refused"))
            << row.rule << ": " << read.standard_error;
        EXPECT_FALSE(sandbox.driver_pid()) << row.rule;
        std::filesystem::remove_all(directory);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing was put through the link";
}

TEST_F(SpeechPackage, PeerOfAnotherUserIsTurnedAway) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    load();
    // Let another user reach the socket at all; the driver must still refuse it.
    ASSERT_EQ(::chmod(sandbox.scratch().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sandbox.runtime_directory().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sandbox.driver_directory().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(sandbox.socket_path().c_str(), 0777), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(3);
        }
        const char request[] = "SPEAK 6\nHello.";
        // The driver may have answered and closed before this is sent.
        (void)!::send(socket, request, sizeof request - 1, MSG_NOSIGNAL);
        char reply[256];
        ssize_t got = 0;
        ssize_t total = 0;
        while ((got = ::read(socket, reply + total,
                             sizeof reply - 1 - static_cast<size_t>(total))) > 0) {
            total += got;
        }
        (void)!::write(answer[1], reply, static_cast<size_t>(total));
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string reply;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<size_t>(got));
    }
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user could not connect";
    EXPECT_EQ(reply, "FAIL Permission denied\n");
    EXPECT_TRUE(sandbox.wav_files().empty()) << "the foreign text was spoken";
    ASSERT_EQ(::chmod(sandbox.driver_directory().c_str(), 0700), 0);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// A socket in our own directory whose listener is another user (only a
// hole elsewhere could have put it there) hears nothing: READ and REMOVE ask
// who listens before they say a word, and do not take its answer.
TEST_F(SpeechPackage, ListenerOfAnotherUserHearsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    ASSERT_EQ(::mkdir(sandbox.driver_directory().c_str(), 0700), 0);
    int ready[2];
    int heard[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(heard[0]);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
        // The listening user is the one at listen(), after the switch.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 8) != 0) {
            ::_exit(2);
        }
        (void)!::write(ready[1], "R", 1);
        for (int client = 0; client < 2; ++client) {  // READ, then REMOVE
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20000) != 1) {
                ::_exit(3);
            }
            const int connection = ::accept(listener, nullptr, nullptr);
            const char answer[] = "OK done\n";
            (void)!::send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::shutdown(connection, SHUT_WR);
            char buffer[256];
            for (ssize_t got = 0; (got = ::read(connection, buffer, sizeof buffer)) > 0;) {
                (void)!::write(heard[1], buffer, static_cast<size_t>(got));
            }
            ::close(connection);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(heard[1]);
    char started = 0;
    const bool listening = ::read(ready[0], &started, 1) == 1;
    ::close(ready[0]);
    ProgramResult read;
    ProgramResult removed;
    if (listening) {
        read = sandbox.read("A secret text.");
        removed = sandbox.remove();
    }
    std::string heard_text;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(heard[0], buffer, sizeof buffer)) > 0;) {
        heard_text.append(buffer, static_cast<size_t>(got));
    }
    ::close(heard[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(listening) << "the other user's listener did not start";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program did not connect";
    for (const ProgramResult* result : {&read, &removed}) {
        EXPECT_EQ(result->exit_status, 1);
        EXPECT_TRUE(contains(result->standard_error, "belongs to another user"))
            << result->standard_error;
    }
    EXPECT_EQ(heard_text, "") << "a program talked to the other user";
}

struct HostileText {
    const char* rule;
    std::string text;
    bool capped;  // beyond the spoken-size bound: READ says the rest is not spoken
    bool spoken;  // something is left to say after cleaning
};

void PrintTo(const HostileText& row, std::ostream* out) {
    *out << row.rule;
}

std::string pseudo_random_bytes(std::size_t count) {
    std::string bytes;
    std::uint32_t state = 12345;
    for (std::size_t index = 0; index < count; ++index) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string repeated(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t index = 0; index < times; ++index) {
        text += part;
    }
    return text;
}

class HostileTexts : public ::testing::TestWithParam<HostileText> {
  protected:
    SpeechSandbox sandbox;
};

TEST_P(HostileTexts, AreSpokenOrRefusedCleanlyAndTheDriverLivesOn) {
    const HostileText& row = GetParam();
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    const std::optional<pid_t> driver = sandbox.driver_pid();
    ASSERT_TRUE(driver);
    const ProgramResult read = sandbox.read(row.text);
    EXPECT_EQ(read.exit_status, 0) << read.standard_error;
    EXPECT_EQ(contains(read.standard_error, "the rest is not spoken"), row.capped)
        << read.standard_error;
    EXPECT_TRUE(process_alive(*driver));
    EXPECT_TRUE(contains(sandbox.sbtalker().standard_output, "already loaded"));
    ASSERT_EQ(sandbox.wav_files().size(), row.spoken ? 1u : 0u);
    if (row.spoken) {
        expect_speech(sandbox.wav_files()[0], 0.3);
    }
    // And it still speaks an ordinary text afterwards.
    EXPECT_EQ(sandbox.read("Still here.").exit_status, 0);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileTexts,
    ::testing::Values(
        HostileText{"100 KB of binary bytes", pseudo_random_bytes(100 * 1024), true, true},
        HostileText{"100 KB of 's", repeated("'s", 50 * 1024), true, true},
        HostileText{"markup-like text",
                    "<speak><break time=\"600s\"/>Hi<audio src=\"/etc/passwd\"/></speak>", false,
                    true},
        HostileText{"a CP437 name",
                    "M\x9A"
                    "LLER from K\x94LN\r\n\x1A",
                    false, true},
        HostileText{"a UTF-8 name", "M\xC3\x9CLLER from K\xC3\x96LN\n", false, true},
        HostileText{"nothing but control bytes", std::string("\x01\x02\x03\x00\x1b", 5), false,
                    false}),
    [](const ::testing::TestParamInfo<HostileText>& row) {
        return "row" + std::to_string(row.index);
    });

// Sends raw bytes to the driver's socket and returns all it answers.
std::string raw_exchange(const std::string& socket_path, const std::string& request) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return "[no connection]";
    }
    (void)!::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
    std::string answer;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(socket, buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(socket);
    return answer;
}

TEST_F(SpeechPackage, MalformedRequestsAreRefusedAndTheDriverLivesOn) {
    load();
    struct Row {
        const char* rule;
        std::string request;
        std::string answer;
    };
    const Row rows[] = {
        {"no length", "SPEAK\n", "FAIL Malformed or oversized request\n"},
        {"a length past the bound", "SPEAK 1048577\n", "FAIL Malformed or oversized request\n"},
        {"an overlong header line", std::string(200, 'A'), "FAIL Malformed request\n"},
        {"an overlong header line that ends", std::string(100, 'A') + " 0\n",
         "FAIL Malformed request\n"},
        {"an unknown verb", "DANCE 0\n", "FAIL Unknown request DANCE\n"},
        {"a body cut short", "SPEAK 100\nHello", ""},
        {"nothing at all", "", ""},
        {"a well-formed greeting", "HELLO 0\n", "OK 1 load(s)\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(raw_exchange(sandbox.socket_path(), row.request), row.answer) << row.rule;
    }
    EXPECT_TRUE(sandbox.wav_files().empty()) << "a cut-short text was spoken";
    EXPECT_EQ(sandbox.read("Still fine.").exit_status, 0);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

TEST_F(SpeechPackage, Cp437AndUtf8NamesSoundTheSameAsTheirBaseLetters) {
    load();
    const std::string texts[] = {
        "M\x9A"
        "LLER",
        "M\xC3\x9C"
        "LLER",
        "MULLER", "M LLER"};
    std::vector<std::vector<std::int16_t>> sounds;
    for (const std::string& text : texts) {
        ASSERT_EQ(sandbox.read(text).exit_status, 0);
        sounds.push_back(read_wav(sandbox.wav_files().back())->samples);
    }
    EXPECT_EQ(sounds[0], sounds[2]) << "CP437 \\x9A is U";
    EXPECT_EQ(sounds[1], sounds[2]) << "UTF-8 U+00DC is U";
    EXPECT_NE(sounds[2], sounds[3]) << "the letter is spoken, not dropped";
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

TEST_F(SpeechPackage, OtherVoicesAreChosenBySetting) {
    std::vector<std::vector<std::int16_t>> sounds;
    for (const char* voice : {"slt", "rms"}) {
        sandbox.environment()["KEVORTA_VOICE"] = voice;
        const ProgramResult loaded = sandbox.sbtalker();
        ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
        EXPECT_TRUE(contains(loaded.standard_output, std::string("voice ") + voice))
            << loaded.standard_output;
        ASSERT_EQ(sandbox.read("Good evening.").exit_status, 0);
        sounds.push_back(expect_speech(sandbox.wav_files().back(), 0.5).samples);
        ASSERT_EQ(sandbox.remove().exit_status, 0);
    }
    EXPECT_NE(sounds[0], sounds[1]);

    sandbox.environment()["KEVORTA_VOICE"] = "robot";
    const ProgramResult refused = sandbox.sbtalker();
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(contains(refused.standard_error, "KEVORTA_VOICE")) << refused.standard_error;
    EXPECT_FALSE(sandbox.driver_pid());
}

TEST_F(SpeechPackage, NoSoundDeviceFailsTheReadButNotTheDriver) {
    sandbox.environment()["KEVORTA_SPEECH"] = "device";
    sandbox.environment()["PULSE_SERVER"] = "unix:" + sandbox.scratch() + "/no-server";
    // An ALSA configuration that defines no device at all, not even "default".
    const std::string alsa_config = sandbox.scratch() + "/asound.conf";
    write_file(alsa_config, "# nothing\n");
    sandbox.environment()["ALSA_CONFIG_PATH"] = alsa_config;
    struct Row {
        const char* rule;
        const char* option;
        const char* loaded;  // how SBTALKER describes the output
        const char* failure;
    };
    const Row rows[] = {
        {"the default device: no sound server, no ALSA default", "/DBLASTER",
         "default sound device", "READ: No sound device (PulseAudio: "},
        {"a named ALSA device that does not exist", "/Dkevorta_no_such_device",
         "ALSA device kevorta_no_such_device", "READ: ALSA device kevorta_no_such_device: "},
    };
    for (const Row& row : rows) {
        const ProgramResult loaded = sandbox.sbtalker({row.option});
        ASSERT_EQ(loaded.exit_status, 0) << row.rule << ": " << loaded.standard_error;
        EXPECT_TRUE(contains(loaded.standard_output, row.loaded))
            << row.rule << ": " << loaded.standard_output;
        for (int round = 0; round < 2; ++round) {
            const ProgramResult read = sandbox.read("Is anybody listening?");
            EXPECT_EQ(read.exit_status, 1) << row.rule;
            EXPECT_TRUE(contains(read.standard_error, row.failure))
                << row.rule << ": " << read.standard_error;
        }
        EXPECT_TRUE(contains(sandbox.sbtalker().standard_output, "already loaded")) << row.rule;
        EXPECT_EQ(sandbox.remove().exit_status, 0) << row.rule;
    }
    EXPECT_TRUE(sandbox.wav_files().empty());
}

// A program that the sound device starts for itself (here ALSA's file plugin
// piping into a script) gets no pipe or socket of the driver: one it kept
// would hold a text's report open, and its READ waiting, as long as it lives.
TEST_F(SpeechPackage, ProgramsTheSoundDeviceStartsHoldNoDescriptorOfTheDriver) {
    const std::string listing = sandbox.scratch() + "/helper-descriptors";
    const std::string helper = sandbox.scratch() + "/helper.sh";
    write_file(helper, "#!/bin/sh\nls -l /proc/$$/fd > '" + listing + "'\nexec cat > /dev/null\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0700), 0);
    const std::string alsa_config = sandbox.scratch() + "/asound.conf";
    write_file(alsa_config,
               "pcm.kevorta_probe {\n    type file\n    slave.pcm { type null }\n"
               "    file \"|" +
                   helper + "\"\n    format raw\n}\n");
    sandbox.environment()["KEVORTA_SPEECH"] = "device";
    sandbox.environment()["ALSA_CONFIG_PATH"] = alsa_config;

    const ProgramResult loaded = sandbox.sbtalker({"/Dkevorta_probe"});
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    const ProgramResult read = sandbox.read("Hello there.");
    EXPECT_EQ(read.exit_status, 0) << read.standard_error;
    EXPECT_EQ(sandbox.remove().exit_status, 0);

    std::istringstream lines(file_bytes_or_empty(listing));
    int descriptors = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;  // the "total" line
        }
        ++descriptors;
        const std::size_t start = line.rfind(' ', arrow - 1) + 1;
        const std::string number = line.substr(start, arrow - start);
        const std::string target = line.substr(arrow + 4);
        const bool channel = target.rfind("pipe:", 0) == 0 || target.rfind("socket:", 0) == 0;
        EXPECT_TRUE(number == "0" || !channel) << "the helper holds " << line;
    }
    EXPECT_GE(descriptors, 3) << "the helper did not run";
}

TEST_F(SpeechPackage, EmptyTextIsSpokenAsNothing) {
    load();
    const ProgramResult read = sandbox.read("");
    EXPECT_EQ(read.exit_status, 0) << read.standard_error;
    EXPECT_TRUE(sandbox.wav_files().empty());
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// A stand-in driver on the sandbox's socket: answers one request with
// `answer`, then holds the connection until the client lets it go.
class FakeDriver {
  public:
    FakeDriver(const SpeechSandbox& sandbox, std::string answer) : answer_(std::move(answer)) {
        std::filesystem::create_directories(sandbox.driver_directory());
        ::chmod(sandbox.runtime_directory().c_str(), 0700);
        ::chmod(sandbox.driver_directory().c_str(), 0700);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sandbox.socket_path().c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 1) == 0;
        if (bound_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~FakeDriver() {
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    bool bound() const { return bound_; }

  private:
    void serve() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        (void)!::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        // Held open (a hang guard only) until the client closes its end.
        char buffer[256];
        for (;;) {
            pollfd watched{client, POLLIN, 0};
            if (::poll(&watched, 1, 120000) <= 0 || ::read(client, buffer, sizeof buffer) <= 0) {
                break;
            }
        }
        ::close(client);
    }

    std::string answer_;
    int listener_ = -1;
    bool bound_ = false;
    std::thread thread_;
};

TEST_F(SpeechPackage, ReadRefusesAnAnswerThatIsNoReplyAndStopsAtOnce) {
    struct Row {
        const char* rule;
        std::string answer;
    };
    const Row rows[] = {
        {"a line that is no reply", "SPOKEN fine\n"},
        {"a line without end, longer than any reply", std::string(100 * 1024, 'N')},
    };
    for (const Row& row : rows) {
        FakeDriver driver(sandbox, row.answer);
        ASSERT_TRUE(driver.bound()) << row.rule;
        const ProgramResult result = sandbox.read("Hello");
        EXPECT_EQ(result.exit_status, 1) << row.rule;
        EXPECT_TRUE(contains(result.standard_error, "Speech driver sent a garbled answer"))
            << row.rule << ": " << result.standard_error;
        std::filesystem::remove(sandbox.socket_path());
    }
}

}  // namespace
}  // namespace kevorta::speech::testing
