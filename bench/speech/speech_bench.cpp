// The speech package against flite on its own, on the same announcement:
// how soon READ's first sample is written, and what a whole
// SBTALKER-READ-REMOVE round costs. Each speech benchmark reports its time
// as a ratio to the flite program writing the same text to a WAV file (or,
// where it is not installed, the library doing so in a fresh process). The
// first sample is timed for every voice of the voice setting.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <flite/flite.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/driver/output_setting.h"
#include "tests/speech/speech_harness.h"

extern "C" cst_voice* register_cmu_us_slt(const char* voice_directory);

namespace kevorta::speech::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string announcement =
    "Caller John Smith from Springfield is logging on to node one.\r\n"
    "He has called forty two times.\r\n"
    "Last call on the twenty first of December.\r\n";

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The flite program (Debian package flite), when it is installed.
std::string flite_program() {
    for (const char* candidate : {"/usr/bin/flite", "/usr/local/bin/flite"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// flite run directly, as a sysop would: `flite -voice slt -f text -o wav`.
// Without the program, the same work in a fresh process through the library.
double flite_fresh_process_seconds(const std::string& directory) {
    static const std::string program = flite_program();
    const std::string text = directory + "/text.txt";
    const std::string wav = directory + "/flite.wav";
    write_file(text, announcement);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        if (!program.empty()) {
            ::execl(program.c_str(), "flite", "-voice", "slt", "-f", text.c_str(), "-o",
                    wav.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        flite_init();
        cst_voice* voice = register_cmu_us_slt(nullptr);
        flite_text_to_speech(announcement.c_str(), voice, wav.c_str());
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return seconds(Clock::now() - start);
}

// The baseline, measured once per run: the median of several.
double flite_baseline() {
    static const double baseline = [] {
        TemporaryDirectory directory;
        std::vector<double> runs;
        for (int run = 0; run < 7; ++run) {
            runs.push_back(flite_fresh_process_seconds(directory.path()));
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    }();
    return baseline;
}

// The times a benchmark sets for its iterations, summed for its ratio to
// the baseline.
class IterationTimes {
  public:
    explicit IterationTimes(benchmark::State& state) : state_(state) {}

    // Ends the iteration that began at `start`.
    void stop(Clock::time_point start) {
        const double took = seconds(Clock::now() - start);
        state_.SetIterationTime(took);
        total_ += took;
    }

    void report_ratio() const {
        const auto iterations = std::max<benchmark::IterationCount>(1, state_.iterations());
        state_.counters["ratio_to_flite"] =
            total_ / static_cast<double>(iterations) / flite_baseline();
    }

  private:
    benchmark::State& state_;
    double total_ = 0;
};

// Loads the driver for a benchmark of READ; false, the benchmark skipped,
// when SBTALKER fails.
bool driver_loaded(SpeechSandbox& sandbox, benchmark::State& state) {
    if (sandbox.sbtalker().exit_status != 0) {
        state.SkipWithError("SBTALKER failed");
        return false;
    }
    return true;
}

void clear_wav_files(SpeechSandbox& sandbox) {
    for (const std::string& file : sandbox.wav_files()) {
        std::filesystem::remove(file);
    }
}

// Size of the WAV being written (the hidden file), or of a finished one.
bool first_sample_written(const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    bool written = false;
    while (const dirent* entry = listing == nullptr ? nullptr : ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.rfind(".speech-", 0) != 0 && name.rfind("speech-", 0) != 0) {
            continue;
        }
        struct stat status {};
        if (::stat((directory + "/" + name).c_str(), &status) == 0 && status.st_size > 44) {
            written = true;
            break;
        }
    }
    if (listing != nullptr) {
        ::closedir(listing);
    }
    return written;
}

void BM_FliteFreshProcessToWav(benchmark::State& state) {
    TemporaryDirectory directory;
    for (auto _ : state) {
        state.SetIterationTime(flite_fresh_process_seconds(directory.path()));
    }
    state.SetLabel(flite_program().empty() ? "flite library in a fresh process (no flite program)"
                                           : "the flite program");
    state.counters["ratio_to_flite"] = 1.0;
}
BENCHMARK(BM_FliteFreshProcessToWav)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FliteLibraryToWav(benchmark::State& state) {
    TemporaryDirectory directory;
    flite_init();
    cst_voice* voice = register_cmu_us_slt(nullptr);
    const std::string wav = directory.string() + "/flite.wav";
    IterationTimes times(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        flite_text_to_speech(announcement.c_str(), voice, wav.c_str());
        times.stop(start);
    }
    times.report_ratio();
}
BENCHMARK(BM_FliteLibraryToWav)->UseManualTime()->Unit(benchmark::kMillisecond);

// For each voice of the voice setting (registered in main).
void BM_ReadStartToFirstSample(benchmark::State& state, const std::string& voice) {
    SpeechSandbox sandbox;
    sandbox.environment()["KEVORTA_VOICE"] = voice;
    if (!driver_loaded(sandbox, state)) {
        return;
    }
    IterationTimes times(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reader = sandbox.start_read(announcement);
        while (!first_sample_written(sandbox.wav_directory())) {
        }
        times.stop(start);
        state.PauseTiming();
        reader->finish();
        clear_wav_files(sandbox);
        state.ResumeTiming();
    }
    sandbox.remove();
    times.report_ratio();
}

void BM_ReadWholeText(benchmark::State& state) {
    SpeechSandbox sandbox;
    if (!driver_loaded(sandbox, state)) {
        return;
    }
    IterationTimes times(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        sandbox.read(announcement);
        times.stop(start);
        state.PauseTiming();
        clear_wav_files(sandbox);
        state.ResumeTiming();
    }
    sandbox.remove();
    times.report_ratio();
}
BENCHMARK(BM_ReadWholeText)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SbtalkerReadRemoveRound(benchmark::State& state) {
    SpeechSandbox sandbox;
    IterationTimes times(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = sandbox.sbtalker().exit_status == 0 &&
                        sandbox.read(announcement).exit_status == 0 &&
                        sandbox.remove().exit_status == 0;
        if (!ok) {
            state.SkipWithError("a program failed");
            break;
        }
        times.stop(start);
        state.PauseTiming();
        clear_wav_files(sandbox);
        state.ResumeTiming();
    }
    times.report_ratio();
}
BENCHMARK(BM_SbtalkerReadRemoveRound)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kevorta::speech::testing

int main(int argc, char** argv) {
    for (const std::string& voice : kevorta::speech::known_voices()) {
        benchmark::RegisterBenchmark(("BM_ReadStartToFirstSample/" + voice).c_str(),
                                     kevorta::speech::testing::BM_ReadStartToFirstSample, voice)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
