// What the running driver has loaded: its own voice and no other, and no
// sound server library when it writes WAV files. (The engine's own library
// may bring ALSA's with it, as Debian builds it; that one is small.)
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {
namespace {

// File names of the shared libraries mapped into the process.
std::set<std::string> mapped_libraries(pid_t pid) {
    std::set<std::string> names;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            names.insert(line.substr(slash + 1));
        }
    }
    return names;
}

bool has_library(const std::set<std::string>& names, const std::string& prefix) {
    for (const std::string& name : names) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(DriverLoading, OnlyTheChosenVoiceAndNoSoundLibraryForWavFiles) {
    for (const std::string voice : {"slt", "rms"}) {
        SpeechSandbox sandbox;
        sandbox.environment()["KEVORTA_VOICE"] = voice;
        ASSERT_EQ(sandbox.sbtalker().exit_status, 0) << voice;
        const ProgramResult spoken = sandbox.read("Hello there.");
        ASSERT_EQ(spoken.exit_status, 0) << spoken.standard_error;
        ASSERT_EQ(sandbox.wav_files().size(), 1u);
        const std::optional<pid_t> driver = sandbox.driver_pid();
        ASSERT_TRUE(driver.has_value());
        const std::set<std::string> loaded = mapped_libraries(*driver);
        ASSERT_TRUE(has_library(loaded, "libflite.so")) << "cannot read the driver's maps";
        for (const std::string known : {"slt", "kal16", "rms", "awb"}) {
            EXPECT_EQ(has_library(loaded, "libflite_cmu_us_" + known + ".so"), known == voice)
                << known << " with voice " << voice;
        }
        EXPECT_FALSE(has_library(loaded, "libpulse")) << voice;
        EXPECT_EQ(sandbox.remove().exit_status, 0);
    }
}

}  // namespace
}  // namespace kevorta::speech::testing
