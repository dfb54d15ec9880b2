// Every voice through the one engine interface, whichever engine speaks it:
// samples at the rate it declares, handed on in order and as many as it
// says, a stop honoured, a failure of the sink passed back, pieces from
// the workers as long as each alone, and the words a listener should hear.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/engine/festival_engine.h"
#include "speech/engine/flite_engine.h"
#include "speech/engine/piece_synthesis.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech {
namespace {

// The rate is written out here and not asked of the engine, so that a wrong declaration shows up
// as a failure.
struct VoiceCase {
    std::string voice;
    int rate;  // what it plays at
};

// GoogleTest finds this by argument lookup and prints the voice's name in its messages instead of
// the bytes of the struct.
void PrintTo(const VoiceCase& row, std::ostream* out) {
    *out << row.voice;
}

// The engines live as long as the test program: festival starts once.
const SpeechEngine& engine_of(const std::string& voice) {
    static std::map<std::string, std::unique_ptr<SpeechEngine>> engines;
    // A voice asked for the first time gets an empty entry, which is filled below. If the
    // constructor throws, the entry stays empty and the next test tries again.
    auto& engine = engines[voice];
    if (!engine) {
        if (voice == festival_hts_voice) {
            engine =
                std::make_unique<FestivalEngine>(testing::speech_program("ke-vorta-festival.so"));
        } else {
            engine = std::make_unique<FliteEngine>(voice);
        }
    }
    // The map owns the engine and its entries are never removed, so the reference holds for later
    // tests too.
    return *engine;
}

class EngineInterface : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(EngineInterface, SamplesComeInOrderAtTheDeclaredRateAndAsManyAsTold) {
    const SpeechEngine& engine = engine_of(GetParam().voice);
    EXPECT_EQ(engine.voice(), GetParam().voice);
    EXPECT_EQ(engine.sample_rate(), GetParam().rate);
    std::vector<std::size_t> runs;
    std::vector<std::int16_t> streamed;
    const std::size_t told =
        engine.synthesize_in_chunks("Welcome to the board, sysop.",
                                    [&](const std::int16_t* samples, std::size_t count, int rate) {
                                        EXPECT_EQ(rate, GetParam().rate);
                                        runs.push_back(count);
                                        // The sink is handed a bare pointer, so the samples are
                                        // copied before it returns.
                                        streamed.insert(streamed.end(), samples, samples + count);
                                        return true;
                                    });
    EXPECT_EQ(told, streamed.size());
    const double seconds = static_cast<double>(streamed.size()) / GetParam().rate;
    // The bounds are wide because the voices differ in pace. At 16000 they allow 16000 to 64000
    // samples, so a wave cut off early or made at a quite different rate falls outside.
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 4.0);
    // A wave of zeros would pass the checks on length and rate.
    EXPECT_GT(testing::rms(streamed), 0.01) << "silent";
    // The whole wave at once is the same length.
    const Samples whole = engine.synthesize("Welcome to the board, sysop.");
    EXPECT_EQ(whole.rate, GetParam().rate);
    EXPECT_EQ(whole.data.size(), streamed.size());
}

// A sink can end the speech in two ways, by returning false or by throwing, and neither may leave
// the engine unusable.
TEST_P(EngineInterface, AStopIsHonouredAndTheSinksFailureComesBack) {
    const SpeechEngine& engine = engine_of(GetParam().voice);
    int calls = 0;
    // A stopped call reports 0 although one run of samples was handed over, so the result does not
    // tell how much was heard before the stop.
    EXPECT_EQ(engine.synthesize_in_chunks("One more caller is logging on right now.",
                                          [&](const std::int16_t*, std::size_t, int) {
                                              ++calls;
                                              return false;
                                          }),
              0u);
    // Once the sink has said false it must not be called again.
    EXPECT_EQ(calls, 1);
    try {
        (void)engine.synthesize_in_chunks("The sound device went away.",
                                          [](const std::int16_t*, std::size_t, int) -> bool {
                                              throw std::runtime_error("the device is gone");
                                          });
        // Reached only if the exception was swallowed on its way through the engine.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "the device is gone");
    }
    // And the engine speaks on after both.
    EXPECT_GT(engine.synthesize("Still here.").data.size(), 0u);
}

TEST_P(EngineInterface, PiecesFromTheWorkersAreEachAsLongAsAlone) {
    const SpeechEngine& engine = engine_of(GetParam().voice);
    // Names no lexicon holds are said by letter rules, in the workers too.
    const std::vector<std::string> pieces = {"First comes the name, Zorblax Quorvath.",
                                             "Then the city, Austin.",
                                             "Last, the time of the call."};
    // The lengths to compare with are measured first, one piece after the other, before
    // PieceSynthesis is given the same engine.
    std::vector<std::size_t> alone;
    for (const std::string& piece : pieces) {
        alone.push_back(engine.synthesize(piece).data.size());
    }
    PieceSynthesis workers(engine, pieces, 2);
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
        // A piece is asked for by its index, so a mix-up among the workers shows as a length that
        // belongs to another piece. Only lengths are compared, not the samples themselves.
        const Samples samples = workers.take(piece);
        EXPECT_EQ(samples.rate, GetParam().rate) << "piece " << piece;
        EXPECT_EQ(samples.data.size(), alone[piece]) << "piece " << piece;
    }
}

TEST_P(EngineInterface, WordsAreWhatTheNormalisedTextSays) {
    const SpeechEngine& engine = engine_of(GetParam().voice);
    const std::vector<std::string> words =
        engine.engine_words("JOHN SMITH from AUSTIN, texas is logging on at fourteen oh five.");
    // Joins the words with single spaces so that a failure shows a readable sentence. Case and
    // punctuation must be gone: "AUSTIN, texas" becomes "austin texas".
    const std::string said = std::accumulate(words.begin(), words.end(), std::string(),
                                             [](const std::string& line, const std::string& word) {
                                                 return line.empty() ? word : line + " " + word;
                                             });
    EXPECT_EQ(said, "john smith from austin texas is logging on at fourteen oh five");
}

// Each test above runs once for each voice listed here; a new voice needs only a row with its
// rate.
INSTANTIATE_TEST_SUITE_P(EveryVoice, EngineInterface,
                         ::testing::Values(VoiceCase{"slt", 16000}, VoiceCase{"kal16", 16000},
                                           VoiceCase{"rms", 16000}, VoiceCase{"awb", 16000},
                                           VoiceCase{"slt-hts", 32000}),
                         [](const auto& row) {
                             std::string name = row.param.voice;
                             for (char& character : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "slt-hts" becomes "slt_hts". Two voices that
                                 // differed only in that character would clash.
                                 character = character == '-' ? '_' : character;
                             }
                             return name;
                         });

}  // namespace
}  // namespace kevorta::speech
