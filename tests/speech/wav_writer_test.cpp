/*
 * Checks the life of a WAV output in a real directory: open starts a temporary file, write appends
 * samples, and finish gives the file its numbered name and returns the path. Dropping the output
 * before finish must leave nothing behind. The tests also cover how the next number is chosen, and
 * that files already present survive both success and failure.
 */
#include "speech/output/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/speech/speech_harness.h"

namespace kevorta::speech {
namespace {

// The step of 37 shares no factor with 20000, so values repeat only after 20000 samples and a lost
// or swapped block shows up. Index 0 gives -10000, 540 gives 9980 and 541 wraps to -9983.
std::vector<std::int16_t> ramp(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        samples[index] = static_cast<std::int16_t>((index * 37) % 20000 - 10000);
    }
    return samples;
}

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WavWriter, WritesNumberedPcmFilesThatHoldTheSamples) {
    testing::TemporaryDirectory directory;
    const std::vector<std::int16_t> samples = ramp(5000);
    for (int round = 0; round < 2; ++round) {
        // A new output each round means the second number must come from the directory, not from a
        // counter in the object.
        auto output = make_wav_output(directory.path());
        output->open(16000);
        // Two uneven writes show that the second continues where the first ended.
        output->write(samples.data(), 3000);
        output->write(samples.data() + 3000, 2000);
        const std::string name = output->finish();
        EXPECT_EQ(name,
                  directory.string() + (round == 0 ? "/speech-0001.wav" : "/speech-0002.wav"));
    }
    EXPECT_EQ(entries(directory.path()),
              (std::vector<std::string>{"speech-0001.wav", "speech-0002.wav"}));
    const auto wave = testing::read_wav(directory.string() + "/speech-0002.wav");
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->rate, 16000);
    EXPECT_EQ(wave->bits, 16);
    EXPECT_EQ(wave->samples, samples);
}

TEST(WavWriter, NeverOverwritesAndNumbersAfterTheHighest) {
    testing::TemporaryDirectory directory;
    testing::write_file(directory.string() + "/speech-0001.wav", "keep me");
    testing::write_file(directory.string() + "/speech-0007.wav", "and me");
    // With 1 and 7 taken the next is 8: the gap at 2 is not filled, and a name without a number
    // does not count.
    testing::write_file(directory.string() + "/speech-x.wav", "not a number");
    auto output = make_wav_output(directory.path());
    output->open(8000);
    const std::vector<std::int16_t> samples = ramp(10);
    output->write(samples.data(), samples.size());
    EXPECT_EQ(output->finish(), directory.string() + "/speech-0008.wav");
    EXPECT_EQ(testing::file_bytes_or_empty(directory.string() + "/speech-0001.wav"), "keep me");
    EXPECT_EQ(testing::file_bytes_or_empty(directory.string() + "/speech-0007.wav"), "and me");
}

TEST(WavWriter, UnfinishedFileIsHiddenWhileWrittenAndGoneWhenDropped) {
    testing::TemporaryDirectory directory;
    for (const bool named : {false, true}) {
        const std::string temporary =
            named ? wav_temporary_path(directory.path(), 42, 7) : std::string();
        {
            // The inner block ends without finish, so the destructor has to remove the file. Both
            // rounds share the directory, so a leftover from the first would also break the count
            // of one in the second.
            auto output = make_wav_output(directory.path(), temporary);
            output->open(16000);
            const std::vector<std::int16_t> samples = ramp(100);
            output->write(samples.data(), samples.size());
            const auto names = entries(directory.path());
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(is_wav_temporary_name(names[0])) << names[0];
            // rfind with position 0 matches only at the start, where a result of 0 means the
            // prefix is there.
            EXPECT_NE(names[0].rfind("speech-", 0), 0u) << "a reader would take it for a result";
            if (named) {
                EXPECT_EQ(directory.string() + "/" + names[0], temporary);
            }
        }
        EXPECT_TRUE(entries(directory.path()).empty());
    }
}

TEST(WavWriter, NamedTemporaryFileThatExistsIsNotTakenOver) {
    testing::TemporaryDirectory directory;
    const std::string temporary = wav_temporary_path(directory.path(), 1, 1);
    testing::write_file(temporary, "someone else's");
    {
        // The output is destroyed before the contents are checked, so neither the failed open nor
        // the destructor may delete or change a file it did not create.
        auto output = make_wav_output(directory.path(), temporary);
        EXPECT_THROW(output->open(16000), SoundError);
    }
    EXPECT_EQ(testing::file_bytes_or_empty(temporary), "someone else's");
}

TEST(WavWriter, UnwritableDirectoryIsASoundError) {
    // Making the output must succeed, as the error is expected from open. A missing parent
    // directory fails even for root, which file permissions would not ensure.
    auto output = make_wav_output("/nonexistent/kevorta-speech");
    EXPECT_THROW(output->open(16000), SoundError);
}

}  // namespace
}  // namespace kevorta::speech
