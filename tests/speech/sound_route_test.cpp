// The roads without a sound server: an ALSA device where the host has no
// sound card (a PCM of ALSA's file plugin, named in the user's own
// ~/.asoundrc, which each READ's HOME chooses), WAV files, and READ --check
// trying each without a sound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {
namespace {

std::vector<std::int16_t> samples_of(const std::string& raw) {
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

TEST(AlsaDevice, AReadIsPlayedWholeOnTheDeviceItsSbtalkerNamed) {
    SpeechSandbox sandbox;
    const std::string home = sandbox.scratch() + "/home";
    const std::string played = sandbox.scratch() + "/played.raw";
    std::filesystem::create_directory(home);
    write_file(home + "/.asoundrc",
               "pcm.kevorta_file {\n"
               "    type file\n"
               "    slave.pcm \"null\"\n"
               "    file \"" +
                   played +
                   "\"\n"
                   "    format \"raw\"\n"
                   "}\n");
    const std::string text =
        "Attention sysop. A caller from Springfield is logging on to node two.";
    // The same text as a WAV file first, for its length.
    const ProgramResult loaded = sandbox.sbtalker({"/Dkevorta_file"});
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    ASSERT_EQ(sandbox.read(text).exit_status, 0);
    const std::vector<std::string> files = sandbox.wav_files();
    ASSERT_EQ(files.size(), 1u);
    const std::optional<Wave> wave = read_wav(files[0]);
    ASSERT_TRUE(wave);

    sandbox.environment()["KEVORTA_SPEECH"] = "device";
    sandbox.environment()["HOME"] = home;
    sandbox.environment().erase("PULSE_SERVER");
    // ALSA's configuration asks PulseAudio whether a server runs, and the
    // sound library keeps a runtime directory for that: ours, not one in /tmp.
    const std::string runtime = sandbox.scratch() + "/xdg-runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    sandbox.environment()["XDG_RUNTIME_DIR"] = runtime;
    const ProgramResult spoken = sandbox.read(text);
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    const std::vector<std::int16_t> heard = samples_of(file_bytes_or_empty(played));
    EXPECT_EQ(heard.size(), wave->samples.size()) << "the device got another length than the file";
    EXPECT_GT(rms(heard), 0.01) << "the device got no speech";

    // The route check opens the same device and plays nothing.
    const ProgramResult checked =
        RunningProgram(
            program_options(speech_program("READ"), {"--check"}, sandbox.environment(), ""))
            .finish();
    EXPECT_EQ(checked.exit_status, 0) << checked.standard_error;
    EXPECT_NE(checked.standard_output.find("\nsound route: ALSA device kevorta_file\n"),
              std::string::npos)
        << checked.standard_output;
    EXPECT_EQ(file_bytes_or_empty(played).size(), 0u) << "the check played something";
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

TEST(SoundRoute, ACheckOfWavFilesMakesNoneAndNamesAnUnwritableDirectory) {
    SpeechSandbox sandbox;
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    const struct {
        const char* rule;
        std::string speech;
        int exit_code;
        std::string says;
    } rows[] = {
        {"a directory the user may write", "wav:" + sandbox.wav_directory(), 0,
         "sound route: WAV files in " + sandbox.wav_directory() + "\n"},
        {"a directory nobody may write in, root included", "wav:/proc", 1,
         "READ: Cannot write a WAV file in /proc"},
    };
    for (const auto& row : rows) {
        sandbox.environment()["KEVORTA_SPEECH"] = row.speech;
        const ProgramResult checked =
            RunningProgram(
                program_options(speech_program("READ"), {"--check"}, sandbox.environment(), ""))
                .finish();
        EXPECT_EQ(checked.exit_status, row.exit_code) << row.rule << ": " << checked.standard_error;
        EXPECT_NE((checked.standard_output + checked.standard_error).find(row.says),
                  std::string::npos)
            << row.rule << ": " << checked.standard_output << checked.standard_error;
        EXPECT_NE(checked.standard_output.find("sound settings: KEVORTA_SPEECH=" + row.speech),
                  std::string::npos)
            << row.rule << ": " << checked.standard_output;
    }
    EXPECT_TRUE(sandbox.wav_directory_entries().empty()) << "the check left a file";
    sandbox.environment()["KEVORTA_SPEECH"] = "wav:" + sandbox.wav_directory();
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

}  // namespace
}  // namespace kevorta::speech::testing
