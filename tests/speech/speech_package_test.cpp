// SBTALKER, READ and REMOVE run as the door runs them, speaking into WAV
// files: the driver's life from its load to its end, and what a killed
// driver or READ leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/output/wav_writer.h"
#include "tests/speech/speech_package_fixture.h"

namespace kevorta::speech::testing {
namespace {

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
    // Flite's voice: festival keeps files of its own open (its lexicons,
    // /dev/null for its debug streams), which the voices' own test allows.
    sandbox.environment()["KEVORTA_VOICE"] = "slt";
    // Flite's voice: festival keeps files of its own open (its lexicons,
    // /dev/null for its debug streams), which the voices' own test allows.
    sandbox.environment()["KEVORTA_VOICE"] = "slt";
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

TEST_F(SpeechPackage, EmptyTextIsSpokenAsNothing) {
    load();
    const ProgramResult read = sandbox.read("");
    EXPECT_EQ(read.exit_status, 0) << read.standard_error;
    EXPECT_TRUE(sandbox.wav_files().empty());
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

}  // namespace
}  // namespace kevorta::speech::testing
