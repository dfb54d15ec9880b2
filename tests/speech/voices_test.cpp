// Every voice through the real programs: the same words from READ --words,
// a WAV file at the voice's own rate, festival handed a hostile name as
// mere words, and a voice that is not installed failing its READ with why.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "speech_harness.h"

namespace kevorta::speech::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct VoiceCase {
    std::string setting;  // as KEVORTA_VOICE gives it
    int rate;
};

void PrintTo(const VoiceCase& row, std::ostream* out) {
    *out << row.setting;
}

class EveryVoice : public ::testing::TestWithParam<VoiceCase> {
  protected:
    EveryVoice() { sandbox.environment()["KEVORTA_VOICE"] = GetParam().setting; }

    ProgramResult words(const std::string& text) {
        const std::string input = sandbox.scratch() + "/words.txt";
        write_file(input, text);
        return RunningProgram(program_options(speech_program("READ"), {"--words"},
                                              sandbox.environment(), input))
            .finish();
    }

    SpeechSandbox sandbox;
};

TEST_P(EveryVoice, SaysTheSameWords) {
    const ProgramResult said = words("JOHN SMITH from AUSTIN, TX is logging on at 14:05.");
    EXPECT_EQ(said.exit_status, 0) << said.standard_error;
    EXPECT_EQ(said.standard_output,
              "john smith from austin texas is logging on at fourteen oh five\n");
}

TEST_P(EveryVoice, SpeaksIntoAWavFileAtItsOwnRate) {
    const ProgramResult loaded = sandbox.sbtalker();
    ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
    const ProgramResult spoken = sandbox.read("The caller is on node two. Welcome back, sysop.");
    ASSERT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    ASSERT_EQ(sandbox.wav_files().size(), 1u);
    const std::optional<Wave> wave = read_wav(sandbox.wav_files().back());
    ASSERT_TRUE(wave.has_value());
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->rate, GetParam().rate);
    const double seconds = static_cast<double>(wave->samples.size()) / wave->rate;
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 8.0);
    EXPECT_GT(rms(wave->samples), 0.01) << "silent";
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

// The driver's descriptors are numbered after whatever its starter left
// open (a command processor's files, a test runner's), and so are the
// engine's own files and the pipes of the processes forked to speak: a text
// of two pieces comes out whole and the same under every such layout.
TEST_P(EveryVoice, SpeaksTheSameWhateverItsStarterLeftOpen) {
    const std::string text = "The caller is on node two. Welcome back, sysop.";
    std::optional<std::vector<std::int16_t>> first;
    for (int extra = 0; extra <= 8; ++extra) {
        SCOPED_TRACE(std::to_string(extra) + " descriptors left open");
        std::vector<int> left_open;
        for (int count = 0; count < extra; ++count) {
            left_open.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        const ProgramResult loaded =
            RunningProgram(program_options(speech_program("SBTALKER"), {"/DBLASTER"},
                                           sandbox.environment(), "", left_open))
                .finish();
        for (const int fd : left_open) {
            ::close(fd);
        }
        ASSERT_EQ(loaded.exit_status, 0) << loaded.standard_error;
        const ProgramResult spoken = sandbox.read(text);
        EXPECT_EQ(sandbox.remove().exit_status, 0);
        ASSERT_EQ(spoken.exit_status, 0) << spoken.standard_error;
        ASSERT_EQ(sandbox.wav_files().size(), 1u);
        const std::string file = sandbox.wav_files().back();
        const std::optional<Wave> wave = read_wav(file);
        ASSERT_TRUE(wave.has_value());
        std::filesystem::remove(file);
        EXPECT_EQ(wave->rate, GetParam().rate);
        if (!first) {
            first = wave->samples;
            EXPECT_GT(rms(wave->samples), 0.01) << "silent";
        } else {
            EXPECT_TRUE(wave->samples == *first) << "not the sound the first layout gave";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Voices, EveryVoice,
                         ::testing::Values(VoiceCase{"slt", 16000}, VoiceCase{"KAL16", 16000},
                                           VoiceCase{"rms", 16000}, VoiceCase{"awb", 16000},
                                           VoiceCase{"slt-hts", 32000},
                                           VoiceCase{"SLT-HTS", 32000}),
                         [](const auto& row) {
                             std::string name = row.param.setting;
                             for (char& character : name) {
                                 character = character == '-' ? '_' : character;
                             }
                             return name;
                         });

// Festival runs Scheme: a name made of Scheme is still only words to it.
TEST(FestivalVoice, AHostileNameIsOnlyWords) {
    SpeechSandbox sandbox;
    sandbox.environment()["KEVORTA_VOICE"] = "slt-hts";
    const std::string marker = sandbox.scratch() + "/ran";
    const std::string name = "\"))(system \"touch " + marker + "\");(quit) ;\"(';'\"\\\")";
    const std::string input = sandbox.scratch() + "/name.txt";
    write_file(input, name + " is logging on.");
    const ProgramResult said = RunningProgram(program_options(speech_program("READ"), {"--words"},
                                                              sandbox.environment(), input))
                                   .finish();
    EXPECT_EQ(said.exit_status, 0) << said.standard_error;
    // How the marker's path and "(quit)" are cut into words depends on the
    // path; that the Scheme is said, and nothing of it run, does not.
    EXPECT_TRUE(contains(said.standard_output, "system touch")) << said.standard_output;
    EXPECT_TRUE(contains(said.standard_output, "is logging on\n")) << said.standard_output;
    EXPECT_FALSE(std::filesystem::exists(marker)) << "festival ran the name";

    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    const ProgramResult spoken = sandbox.read(name + " is logging on.");
    EXPECT_EQ(spoken.exit_status, 0) << spoken.standard_error;
    ASSERT_EQ(sandbox.wav_files().size(), 1u);
    EXPECT_GT(read_wav(sandbox.wav_files().back())->samples.size(), 32000u);
    EXPECT_EQ(sandbox.remove().exit_status, 0);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "festival ran the name";
}

// What the sysop has not installed is hidden in a mount namespace of the
// test's own; READ --words and a spoken READ both fail with the reason.
TEST(MissingVoice, FailsTheReadWithItsReason) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "hiding an installed voice needs root (a mount namespace)";
    }
    struct Case {
        const char* rule;
        std::string voice;
        std::string hide;  // mounted over: a directory with an empty one, a file with /dev/null
        std::string reason;
    };
    std::string kal16 = "/usr/lib/x86_64-linux-gnu/libflite_cmu_us_kal16.so.1";
    const Case cases[] = {
        {"festival's voice", "slt-hts", "/usr/share/festival/voices",
         "festival has no voice cmu_us_slt_arctic_hts (it needs festvox-us-slt-hts)"},
        {"festival itself", "slt-hts", "/usr/share/festival", "festival is not installed"},
        {"a flite voice", "kal16", kal16, "could not load voice kal16"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.rule);
        if (!std::filesystem::exists(row.hide)) {
            ADD_FAILURE() << row.hide << " is not installed here";
            continue;
        }
        SpeechSandbox sandbox;
        sandbox.environment()["KEVORTA_VOICE"] = row.voice;
        const std::string input = sandbox.scratch() + "/text.txt";
        write_file(input, "Hello there.");
        // Nothing is mounted unless the namespace's mounts are its own: in a
        // chroot, / is no mount point and cannot be made private.
        const std::string script =
            "mount --make-rprivate / 2>/dev/null || exit 91\n"
            "if [ -d \"$1\" ]; then mount -t tmpfs none \"$1\"; else mount --bind /dev/null "
            "\"$1\"; fi || exit 90\n"
            "\"$2\" --words < \"$5\"; echo \"words $?\"\n"
            "\"$3\" /DBLASTER >/dev/null 2>&1; \"$2\" < \"$5\"; echo \"read $?\"\n"
            "\"$4\" >/dev/null 2>&1\n";
        const ProgramResult result =
            RunningProgram(
                program_options("/usr/bin/unshare",
                                {"-m", "--propagation", "unchanged", "/bin/sh", "-c", script, "sh",
                                 row.hide, speech_program("READ"), speech_program("SBTALKER"),
                                 speech_program("REMOVE"), input},
                                sandbox.environment(), ""))
                .finish();
        if (result.exit_status == 91) {
            GTEST_SKIP() << "no mount namespace of the test's own here (/ is no mount point: a "
                            "chroot?), so nothing installed can be hidden";
        }
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_TRUE(contains(result.standard_output, "words 1\n")) << result.standard_output;
        EXPECT_TRUE(contains(result.standard_output, "read 1\n")) << result.standard_output;
        // Once from --words, once from the driver through READ.
        const std::size_t first = result.standard_error.find(row.reason);
        EXPECT_NE(first, std::string::npos) << result.standard_error;
        EXPECT_NE(result.standard_error.find(row.reason, first + 1), std::string::npos)
            << result.standard_error;
    }
}

}  // namespace
}  // namespace kevorta::speech::testing
