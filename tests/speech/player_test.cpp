/*
 * Tests the player, which turns texts into one WAV file in a child process, and the piece
 * synthesis that shares the work among worker processes. The player tests start a child on a
 * temporary directory, poll its reports until an outcome arrives, then look at the directory or
 * the reports. The sound tests compare that file with the same pieces synthesized one after the
 * other, by length and by loudness over time. Tests that limit the CPUs or change a signal's
 * handling do so for the whole process, so the scopes that end those changes matter.
 */
#include "speech/driver/player.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "speech/engine/flite_engine.h"
#include "speech/engine/piece_synthesis.h"
#include "speech/output/wav_writer.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech {
namespace {

// The order in which a directory is listed is unspecified, so callers compare the result only
// where at most one name is expected.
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
        // The wait has no time limit: only a report or the closing of the child's end wakes it.
        pollfd report{player.report(), POLLIN, 0};
        if (::poll(&report, 1, -1) < 0 && errno != EINTR) {
            return PlayerOutcome{false, "poll failed"};
        }
        // An empty result means the child has not ended yet, so the loop goes back to waiting.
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
    // The outcome's text is the finished file's path on success and the reason on failure. The
    // first file in an empty directory gets number 0001.
    EXPECT_EQ(outcome.text, directory.string() + "/speech-0001.wav");
    // The whole listing is compared, so a temporary file left beside the finished one would fail
    // this too.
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
        // Polls for at least 20 seconds (20000 turns of 1 ms) before giving up. The kill must land
        // while the file still has its temporary name, otherwise the test would prove nothing.
        for (int attempt = 0; attempt < 20000 && !writing; ++attempt) {
            const auto names = names_in(directory.path());
            // Looking at the first name is enough, as this child alone writes into the directory.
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
    // A hundred serials in a row are taken, so a player that counted up from 1 under this process
    // id would run into them.
    for (unsigned long serial = 1; serial <= 100; ++serial) {
        others.push_back(
            wav_temporary_path(directory.path(), static_cast<unsigned long>(::getpid()), serial));
        testing::write_file(others.back(), "another driver's sound");
    }
    const FliteEngine engine("slt");
    {
        // The player is destroyed before the files are checked, so whatever its destructor cleans
        // up is covered as well.
        PlayerProcess player(engine, wav_settings(directory.path()), {"Hello."});
        const PlayerOutcome outcome = outcome_of(player);
        EXPECT_TRUE(outcome.spoken) << outcome.text;
        EXPECT_EQ(outcome.text, directory.string() + "/speech-0001.wav");
    }
    for (const std::string& other : others) {
        // The contents are compared, not just the names, so a file opened and truncated is caught
        // too.
        EXPECT_EQ(testing::file_bytes_or_empty(other), "another driver's sound") << other;
    }
}

TEST(PlayerProcess, EngineFailureIsReportedNotFatal) {
    testing::TemporaryDirectory directory;
    const FliteEngine engine("slt");
    // A WAV directory that has gone: the child fails, the caller hears why.
    PlayerProcess player(engine, wav_settings(directory.string() + "/gone"), {"Hello."});
    const PlayerOutcome outcome = outcome_of(player);
    EXPECT_FALSE(outcome.spoken);
    EXPECT_NE(outcome.text.find("Cannot write a WAV file"), std::string::npos) << outcome.text;
}

// A text's position here is the piece number that the READY and AUDIO reports carry.
const std::vector<std::string> announcement_pieces = {
    "Attention sysop.",
    "John Doe from Springfield is on node one.",
    "He last called on the first of January.",
    "His time left today is sixty minutes.",
    "Please say hello.",
    "Goodbye.",
};

// Finds the first AUDIO report whose last field is `piece`, or returns reports.size() if there is
// none. The space in `ending` keeps numbers apart: for piece 1 it is " 1", which matches "AUDIO
// 800 16000 1" but not "AUDIO 800 16000 11".
std::size_t audio_report_index(const std::vector<std::string>& reports, std::size_t piece) {
    const std::string ending = " " + std::to_string(piece);
    for (std::size_t index = 0; index < reports.size(); ++index) {
        const std::string& line = reports[index];
        if (line.rfind("AUDIO ", 0) == 0 && line.size() > ending.size() &&
            line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
            return index;
        }
    }
    return reports.size();
}

struct CpuCase {
    const char* name;
    int cpus;  // 0: every CPU this test may use
};

// The loudness of each 10 ms of `samples`.
std::vector<double> envelope(const std::vector<std::int16_t>& samples, int rate) {
    // At 16000 samples a second a frame is 160 samples. The rate must be at least 100, or the
    // frame would be empty and the loop below would never advance.
    const std::size_t frame = static_cast<std::size_t>(rate / 100);
    std::vector<double> levels;
    // A last part shorter than a frame is dropped: 350 samples in frames of 160 give two levels,
    // and 30 samples go unused.
    for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
        levels.push_back(testing::rms(
            std::vector<std::int16_t>(samples.begin() + static_cast<long>(start),
                                      samples.begin() + static_cast<long>(start + frame))));
    }
    return levels;
}

// The Pearson correlation over the length both share. Overall loudness cancels out: {1, 2, 3} and
// {2, 4, 6} give 4 / sqrt(2 * 8) = 1.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double mean_a = 0;
    double mean_b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mean_a += a[i] / static_cast<double>(n);
        mean_b += b[i] / static_cast<double>(n);
    }
    double both = 0;
    double only_a = 0;
    double only_b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        both += (a[i] - mean_a) * (b[i] - mean_b);
        only_a += (a[i] - mean_a) * (a[i] - mean_a);
        only_b += (b[i] - mean_b) * (b[i] - mean_b);
    }
    // A flat or empty envelope has no variance. It counts as unrelated (0) instead of dividing by
    // zero.
    return only_a > 0 && only_b > 0 ? both / std::sqrt(only_a * only_b) : 0;
}

// The samples of each piece as the player sent them out, by piece.
std::vector<std::size_t> played_lengths(const std::vector<std::string>& reports) {
    std::vector<std::size_t> lengths;
    for (const std::string& line : reports) {
        if (line.rfind("AUDIO ", 0) == 0) {
            std::istringstream fields(line.substr(6));
            std::size_t count = 0;
            int rate = 0;
            std::size_t piece = 0;
            fields >> count >> rate >> piece;
            // Growing fills with zeros, so a piece that was skipped shows up as length 0.
            if (piece >= lengths.size()) {
                lengths.resize(piece + 1);
            }
            // A piece may go out in several reports, so their counts add up: 800 and then 400
            // samples for piece 0 make 1200.
            lengths[piece] += count;
        }
    }
    return lengths;
}

// The pieces side by side come out as the pieces one after the other: each
// piece as long as it is from serial synthesis, in order, sounding alike
// (flite's noise differs from one synthesis to the next, its words do not),
// on one CPU as on many.
TEST(PieceSynthesis, WavHasTheLengthAndWordsOfSerialSynthesis) {
    const FliteEngine engine("slt");
    std::vector<std::int16_t> serial;
    std::vector<std::size_t> serial_lengths;
    int rate = 0;
    for (const std::string& piece : announcement_pieces) {
        const Samples samples = engine.synthesize(piece);
        serial.insert(serial.end(), samples.data.begin(), samples.data.end());
        serial_lengths.push_back(samples.data.size());
        rate = samples.rate;
    }
    for (const CpuCase& test :
         {CpuCase{"one CPU", 1}, CpuCase{"two CPUs", 2}, CpuCase{"every CPU", 0}}) {
        SCOPED_TRACE(test.name);
        // Declared before the player, so the limit outlasts it, and inside the loop, so it is gone
        // before the next case.
        std::optional<testing::CpuLimit> limit;
        if (test.cpus > 0) {
            limit.emplace(test.cpus);
            // Only this case is skipped on a machine with too few CPUs; the others still run.
            if (!limit->limited()) {
                std::printf("skipped: fewer than %d CPUs to run on\n", test.cpus);
                continue;
            }
        }
        testing::TemporaryDirectory directory;
        PlayerProcess player(engine, wav_settings(directory.path()), announcement_pieces);
        const PlayerOutcome outcome = outcome_of(player);
        ASSERT_TRUE(outcome.spoken) << outcome.text;
        const std::optional<testing::Wave> wave = testing::read_wav(outcome.text);
        ASSERT_TRUE(wave.has_value());
        EXPECT_EQ(wave->rate, rate);
        EXPECT_EQ(wave->samples.size(), serial.size());
        // Compared piece by piece, since one piece too long and another too short could still give
        // the right total.
        EXPECT_EQ(played_lengths(player.reports()), serial_lengths);
        // Loudness per 10 ms is compared because the noise makes the samples themselves differ on
        // every run.
        EXPECT_GT(correlation(envelope(wave->samples, rate), envelope(serial, rate)), 0.9);
        // Every piece was made once, and went out in order.
        const std::vector<std::string>& reports = player.reports();
        for (std::size_t piece = 0; piece < announcement_pieces.size(); ++piece) {
            const std::string ready = "READY " + std::to_string(piece);
            EXPECT_EQ(std::count(reports.begin(), reports.end(), ready), 1) << "piece " << piece;
            if (piece > 0) {
                EXPECT_LT(audio_report_index(reports, piece - 1),
                          audio_report_index(reports, piece));
            }
        }
    }
}

TEST(PieceSynthesis, ADifferentTextIsTold) {
    // The envelope check above can fail: another text does not pass it.
    const FliteEngine engine("slt");
    const Samples one = engine.synthesize("John Doe from Springfield is on node one.");
    const Samples other = engine.synthesize("Nobody has called this evening, sysop, go home.");
    // The bound is the one the check above must exceed, so this shows that 0.9 separates the same
    // words from different ones.
    EXPECT_LT(correlation(envelope(one.data, one.rate), envelope(other.data, other.rate)), 0.9);
}

TEST(PieceSynthesis, WorkersFollowTheCpusThisProcessMayUse) {
    {
        // The inner scope ends the limit before the allowed CPUs are counted below.
        testing::CpuLimit one(1);
        ASSERT_TRUE(one.limited());
        EXPECT_EQ(synthesis_worker_count(6), 1u);
    }
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // Counts the CPUs this process may run on, which can be fewer than the machine has.
    const auto cpus = static_cast<std::size_t>(CPU_COUNT(&allowed));
    EXPECT_EQ(synthesis_worker_count(1), 1u);
    // With far more pieces than CPUs, the CPUs set the number of workers; with one piece, the
    // piece does.
    EXPECT_EQ(synthesis_worker_count(1000), cpus);
}

TEST(PieceSynthesis, AWorkerThatDiesFailsTheTextInsteadOfHanging) {
    // A write to the dead worker's pipe must fail, not end this process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    // The former handling is kept and put back only after the block, so the synthesis is also
    // destroyed with SIGPIPE ignored.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    const FliteEngine engine("slt");
    {
        PieceSynthesis synthesis(engine, announcement_pieces, 1);
        // Taking the first piece proves the worker was running and delivering before it is killed.
        EXPECT_FALSE(synthesis.take(0).data.empty());
        ASSERT_EQ(synthesis.worker_processes().size(), 1u);
        ASSERT_EQ(::kill(synthesis.worker_processes()[0], SIGKILL), 0);
        // One worker holds at most two pieces ahead: the rest never comes.
        bool failed = false;
        // Pieces finished before the kill may still arrive, so which take throws is not fixed; the
        // loop stops at the first that does.
        for (std::size_t piece = 1; piece < announcement_pieces.size() && !failed; ++piece) {
            try {
                (void)synthesis.take(piece);
            } catch (const std::runtime_error& error) {
                failed = true;
                EXPECT_NE(std::string(error.what()).find("The speech engine"), std::string::npos)
                    << error.what();
            }
        }
        EXPECT_TRUE(failed);
    }
    ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace kevorta::speech
