#include "speech/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "speech/flite_engine.h"
#include "speech/wav_writer.h"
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
    std::optional<PlayerOutcome> outcome;
    while (!outcome) {
        outcome = player.on_readable();  // blocks until the child reports
    }
    EXPECT_TRUE(outcome->spoken) << outcome->text;
    EXPECT_EQ(outcome->text, directory.path() + "/speech-0001.wav");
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

TEST(PlayerProcess, EngineFailureIsReportedNotFatal) {
    testing::TemporaryDirectory directory;
    const FliteEngine engine("slt");
    // A WAV directory that has gone: the child fails, the caller hears why.
    PlayerProcess player(engine, wav_settings(directory.path() + "/gone"), {"Hello."});
    std::optional<PlayerOutcome> outcome;
    while (!outcome) {
        outcome = player.on_readable();
    }
    EXPECT_FALSE(outcome->spoken);
    EXPECT_NE(outcome->text.find("Cannot write a WAV file"), std::string::npos) << outcome->text;
}

}  // namespace
}  // namespace kevorta::speech
