#include "speech/driver/player.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <thread>

#include "speech/engine/flite_engine.h"
#include "speech/output/wav_writer.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech {
namespace {

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Waits for the child's reports until it has ended.
PlayerOutcome outcome_of(PlayerProcess& player) {
    for (;;) {
        pollfd report{player.report(), POLLIN, 0};
        if (::poll(&report, 1, -1) < 0 && errno != EINTR) {
            return PlayerOutcome{false, "poll failed"};
        }
        if (const std::optional<PlayerOutcome> outcome = player.on_readable()) {
            return *outcome;
        }
    }
}

DriverSettings wav_settings(const std::string& directory) {
    DriverSettings settings;
    settings.output = OutputKind::wav;
    settings.wav_directory = directory;
    return settings;
}

TEST(PlayerProcess, SpeaksIntoOneWavFile) {
    testing::TemporaryDirectory directory;
    const FliteEngine engine("slt");
    PlayerProcess player(engine, wav_settings(directory.path()), {"Hello.", "Goodbye."});
    const PlayerOutcome outcome = outcome_of(player);
    EXPECT_TRUE(outcome.spoken) << outcome.text;
    EXPECT_EQ(outcome.text, directory.path() + "/speech-0001.wav");
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"speech-0001.wav"});
}

TEST(PlayerProcess, EndedChildLeavesNoHalfFileBehind) {
    testing::TemporaryDirectory directory;
    const FliteEngine engine("slt");
    // Enough text that the child is still writing when it is ended.
    const std::vector<std::string> utterances(
        200, "A long announcement that keeps the speech engine busy for a while.");
    {
        PlayerProcess player(engine, wav_settings(directory.path()), utterances);
        bool writing = false;
        for (int attempt = 0; attempt < 20000 && !writing; ++attempt) {
            const auto names = names_in(directory.path());
            writing = !names.empty() && is_wav_temporary_name(names[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(writing) << "the child never started its file";
    }  // the child is killed here
    EXPECT_TRUE(names_in(directory.path()).empty());
}

// Another driver may share the WAV directory and even this process id (one
// in another PID namespace, or one from before a crash): the temporary files
// it left under names made of that id are neither in the way nor removed.
TEST(PlayerProcess, TemporaryFilesOfAnotherDriverWithOurProcessIdAreLeftAlone) {
    testing::TemporaryDirectory directory;
    std::vector<std::string> others;
    for (unsigned long serial = 1; serial <= 100; ++serial) {
        others.push_back(
            wav_temporary_path(directory.path(), static_cast<unsigned long>(::getpid()), serial));
        testing::write_file(others.back(), "another driver's sound");
    }
    const FliteEngine engine("slt");
    {
        PlayerProcess player(engine, wav_settings(directory.path()), {"Hello."});
        const PlayerOutcome outcome = outcome_of(player);
        EXPECT_TRUE(outcome.spoken) << outcome.text;
        EXPECT_EQ(outcome.text, directory.path() + "/speech-0001.wav");
    }
    for (const std::string& other : others) {
        EXPECT_EQ(testing::read_file(other), "another driver's sound") << other;
    }
}

TEST(PlayerProcess, EngineFailureIsReportedNotFatal) {
    testing::TemporaryDirectory directory;
    const FliteEngine engine("slt");
    // A WAV directory that has gone: the child fails, the caller hears why.
    PlayerProcess player(engine, wav_settings(directory.path() + "/gone"), {"Hello."});
    const PlayerOutcome outcome = outcome_of(player);
    EXPECT_FALSE(outcome.spoken);
    EXPECT_NE(outcome.text.find("Cannot write a WAV file"), std::string::npos) << outcome.text;
}

}  // namespace
}  // namespace kevorta::speech
