// What the speech package says and where its sound goes: names in CP437
// and UTF-8, the voice setting, a missing sound device, and the programs a
// sound device starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/speech/speech_package_fixture.h"

namespace kevorta::speech::testing {
namespace {

// Judges speech by the samples READ leaves in WAV files, and sound devices by what READ reports
// and what a device's helper program sees. Settings go into the sandbox's environment before
// SBTALKER runs, and a REMOVE comes before the next load that needs different ones, as a running
// driver would only be joined. ALSA and PulseAudio are pointed at files in the scratch directory,
// so the results do not hang on the host's sound hardware.
TEST_F(SpeechPackage, Cp437AndUtf8NamesSoundTheSameAsTheirBaseLetters) {
    load();
    const std::string texts[] = {
        "M\x9A"
        "LLER",
        "M\xC3\x9C"
        "LLER",
        "MULLER", "M LLER"};
    // Kept in the order of the texts: 0 is the CP437 name, 1 the UTF-8 one, 2 the plain letters
    // and 3 the name with a gap.
    std::vector<std::vector<std::int16_t>> sounds;
    for (const std::string& text : texts) {
        ASSERT_EQ(sandbox.read(text).exit_status, 0);
        // The list is sorted by the numbered names, so the last one is taken as the file of the
        // READ just finished.
        sounds.push_back(read_wav(sandbox.wav_files().back())->samples);
    }
    // Compared sample for sample, which works because the same text in the same voice gives the
    // same sound.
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
        sounds.push_back(expect_speech(sandbox.wav_files().back(), 0.5, 16000).samples);
        // Ends this voice's driver, so the next SBTALKER loads one with the new setting.
        ASSERT_EQ(sandbox.remove().exit_status, 0);
    }
    // Equal samples would mean that the voice setting was reported but not used.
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
    // What follows /D chooses the output: BLASTER means the default device, and another name, such
    // as kevorta_no_such_device, is taken as an ALSA device.
    const Row rows[] = {
        {"the default device: no sound server, no ALSA default", "/DBLASTER",
         "default sound device", "READ: No sound device (PulseAudio: "},
        {"a named ALSA device that does not exist", "/Dkevorta_no_such_device",
         "ALSA device kevorta_no_such_device", "READ: ALSA device kevorta_no_such_device: "},
    };
    for (const Row& row : rows) {
        // Loading succeeds without a usable device; the failure belongs to the READ that tries to
        // play.
        const ProgramResult loaded = sandbox.sbtalker({row.option});
        ASSERT_EQ(loaded.exit_status, 0) << row.rule << ": " << loaded.standard_error;
        EXPECT_TRUE(contains(loaded.standard_output, row.loaded))
            << row.rule << ": " << loaded.standard_output;
        // The second READ shows that the first failure left the driver able to answer, with the
        // same message.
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
    // $$ is the script's own process id, so the list shows its descriptors and not those of ls.
    // The script then becomes cat, which takes in the sound so that the writing side is neither
    // blocked nor cut off.
    write_file(helper, "#!/bin/sh\nls -l /proc/$$/fd > '" + listing + "'\nexec cat > /dev/null\n");
    ASSERT_EQ(::chmod(helper.c_str(), 0700), 0);
    const std::string alsa_config = sandbox.scratch() + "/asound.conf";
    // The file plugin pipes the sound into the helper, while the null slave stands in for
    // hardware.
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
        // For a line ending in "0 -> pipe:[81]", the search runs back from the arrow to the blank
        // before the number, giving "0"; skipping the four characters of the arrow gives
        // "pipe:[81]".
        const std::size_t start = line.rfind(' ', arrow - 1) + 1;
        const std::string number = line.substr(start, arrow - start);
        const std::string target = line.substr(arrow + 4);
        const bool channel = target.rfind("pipe:", 0) == 0 || target.rfind("socket:", 0) == 0;
        // Descriptor 0 is the pipe that brings the sound, so it alone may be a channel.
        EXPECT_TRUE(number == "0" || !channel) << "the helper holds " << line;
    }
    // Standard input, output and errors make three. Without this check an empty listing would
    // pass, as the loop would have nothing to test.
    EXPECT_GE(descriptors, 3) << "the helper did not run";
}

}  // namespace
}  // namespace kevorta::speech::testing
