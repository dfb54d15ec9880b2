// What the tests of SBTALKER, READ and REMOVE run as the door runs them
// share: a sandbox with a driver loaded on demand, and what speech in a WAV
// file must look like.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {

// Speech is loud: quiet passages included, flite's voices average far above this.
inline constexpr double silence_level = 0.02;

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The rate of the default voice (flite's kal16); festival's voice is 32 kHz.
inline constexpr int default_voice_rate = 16000;

// The audio of one WAV file, checked to be speech-like: valid, long enough,
// not silent, at `rate`.

inline Wave expect_speech(const std::string& path, double minimum_seconds,
                          int rate = default_voice_rate) {
    const std::optional<Wave> wave = read_wav(path);
    EXPECT_TRUE(wave) << path << " is no valid PCM WAV file";
    if (!wave) {
        return {};
    }
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->bits, 16);
    EXPECT_EQ(wave->rate, rate);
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

}  // namespace kevorta::speech::testing
