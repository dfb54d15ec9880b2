// How well an announcement is understood, on a set of announcements
// (announcements.txt unless --set names another), spoken the door's way
// (one READ of the FINAL.TXT lines each), by any voice of the voice
// setting, through the engine interface the driver uses:
//  - wrong words without a recogniser: the words the engine will say (its
//    own text analysis of each piece the driver hands it) against the words
//    a listener should hear, read leniently (any reading a listener takes
//    for the same thing) and strictly (as an announcer says it);
//  - word error of pocketsphinx on the WAV that READ wrote, against the
//    lenient reading (heard at 16 kHz: a voice of another rate, festival's
//    at 32 kHz, is resampled for it);
//  - the milliseconds our text preparation takes per announcement beyond
//    the plain cleaning of the text.
// Usage: speech_intelligibility [--no-recogniser] [--verbose] [--voice NAME]
//                               [--lead-in MS[,MS...]] [--set NAME|PATH]
// --set takes bench/speech/NAME.txt (tuning, held_out), or a file when the
// argument has a "/" in it.
// --lead-in has the recogniser hear each WAV after MS milliseconds of
// silence (once for each MS given): what a listener hears is the same, so
// how far the word error moves shows how much of it is the recogniser's own
// chance. Below 10 ms (its frame step) every frame boundary moves.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/speech/spoken_pieces.h"
#include "speech/engine/festival_engine.h"
#include "speech/engine/speech_engine.h"
#include "speech/text/text_cleaning.h"
#include "tests/speech/speech_harness.h"

namespace kevorta::speech::testing {
namespace {

// The words a listener should hear: runs of fixed words, and choices
// between readings ("{twenty four hundred|two thousand four hundred}"), the
// first of each the announcer's.
struct Reading {
    std::vector<std::vector<std::vector<std::string>>> parts;  // part, choice, words
};

struct Announcement {
    std::string expected;  // as written, with its choices
    Reading reading;
    std::string text;  // FINAL.TXT, CR LF line ends
};

std::string unescape(const std::string& line) {
    std::string out;
    for (std::size_t index = 0; index < line.size(); ++index) {
        if (line[index] != '\\' || index + 1 == line.size()) {
            out += line[index];
            continue;
        }
        const char kind = line[++index];
        if (kind == 'e') {
            out += '\x1b';
        } else if (kind == 'a') {
            out += '\a';
        } else if (kind == 'x' && index + 2 < line.size()) {
            out += static_cast<char>(std::stoi(line.substr(index + 1, 2), nullptr, 16));
            index += 2;
        } else {
            out += kind;
        }
    }
    return out;
}

std::vector<std::string> words_of(const std::string& text);

Reading reading_of(const std::string& expected) {
    Reading reading;
    std::size_t position = 0;
    while (position < expected.size()) {
        const std::size_t open = expected.find('{', position);
        reading.parts.push_back({words_of(expected.substr(position, open - position))});
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = expected.find('}', open);
        std::vector<std::vector<std::string>> choices;
        std::istringstream list(expected.substr(open + 1, close - open - 1));
        for (std::string choice; std::getline(list, choice, '|');) {
            choices.push_back(words_of(choice));
        }
        reading.parts.push_back(choices);
        position = close == std::string::npos ? expected.size() : close + 1;
    }
    return reading;
}

// Every reading the choices allow, the announcer's first.
std::vector<std::vector<std::string>> readings(const Reading& reading) {
    std::vector<std::vector<std::string>> all = {{}};
    for (const auto& choices : reading.parts) {
        std::vector<std::vector<std::string>> longer;
        for (const std::vector<std::string>& made : all) {
            for (const std::vector<std::string>& choice : choices) {
                longer.push_back(made);
                longer.back().insert(longer.back().end(), choice.begin(), choice.end());
            }
        }
        all = std::move(longer);
    }
    return all;
}

std::vector<Announcement> load(const std::string& path) {
    std::ifstream file(path);
    std::vector<Announcement> set;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("> ", 0) == 0) {
            set.push_back(Announcement{line.substr(2), reading_of(line.substr(2)), ""});
        } else if (!set.empty() && !line.empty() && line[0] != '#') {
            set.back().text += unescape(line) + "\r\n";
        }
    }
    return set;
}

// Lower case words, punctuation dropped ("o'clock" is "oclock").
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char character : text + " ") {
        const auto code = static_cast<unsigned char>(character);
        if (character == '\'') {
            continue;
        }
        if (std::isalnum(code)) {
            word += static_cast<char>(std::tolower(code));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// The recogniser's dictionary has written forms that are no words of their
// own but spellings of words it says: "dr" is said "doctor" or "drive".
// Heard, such a form is the expected word it stands for.
bool same_word(const std::string& expected, const std::string& heard) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> spellings = {
        {"dr", {"doctor", "drive"}},
        {"st", {"saint", "street"}},
        {"mr", {"mister"}},
        {"mrs", {"missus"}},
        {"ms", {"miz"}},
        {"mt", {"mount"}},
        {"ft", {"fort", "feet", "foot"}}};
    if (expected == heard) {
        return true;
    }
    for (const auto& [written, words] : spellings) {
        if (heard == written) {
            return std::find(words.begin(), words.end(), expected) != words.end();
        }
    }
    return false;
}

// One word written as two ("pac man" for "pacman") is the same word: two
// neighbours of `words` that make a word of `other` are joined.
std::vector<std::string> compounds_joined(const std::vector<std::string>& words,
                                          const std::vector<std::string>& other) {
    std::vector<std::string> out;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index + 1 < words.size()) {
            const std::string compound = words[index] + words[index + 1];
            if (std::find(other.begin(), other.end(), compound) != other.end() &&
                std::find(words.begin(), words.end(), compound) == words.end()) {
                out.push_back(compound);
                ++index;
                continue;
            }
        }
        out.push_back(words[index]);
    }
    return out;
}

// Substitutions, deletions and insertions that turn `heard` into `expected`
// (a Levenshtein alignment of words), once compounds are joined both ways.
std::size_t word_errors(std::vector<std::string> expected, std::vector<std::string> heard) {
    expected = compounds_joined(expected, heard);
    heard = compounds_joined(heard, expected);
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t column = 0; column <= heard.size(); ++column) {
        row[column] = column;
    }
    for (std::size_t line = 1; line <= expected.size(); ++line) {
        std::size_t diagonal = row[0];
        row[0] = line;
        for (std::size_t column = 1; column <= heard.size(); ++column) {
            const std::size_t above = row[column];
            const bool same = same_word(expected[line - 1], heard[column - 1]);
            row[column] =
                std::min({row[column] + 1, row[column - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

// Against the nearest of the readings `reading` allows.
std::size_t lenient_errors(const Reading& reading, const std::vector<std::string>& heard) {
    std::size_t fewest = static_cast<std::size_t>(-1);
    for (const std::vector<std::string>& expected : readings(reading)) {
        fewest = std::min(fewest, word_errors(expected, heard));
    }
    return fewest;
}

// Against the announcer's reading alone.
std::size_t strict_errors(const Reading& reading, const std::vector<std::string>& heard) {
    return word_errors(readings(reading).front(), heard);
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// The recogniser hears 16 kHz (its model's rate, which pocketsphinx
// insists on): a voice of another rate is heard through a windowed-sinc
// resampler, cut off just below the lower of the two Nyquist frequencies.
constexpr int recogniser_rate = 16000;

std::vector<std::int16_t> resampled(const std::vector<std::int16_t>& samples, int from, int to) {
    if (from == to || from <= 0 || samples.empty()) {
        return samples;
    }
    constexpr double pi = 3.14159265358979323846;
    const double step = static_cast<double>(from) / to;      // input samples per output
    const double cutoff = 0.95 * std::min(1.0, 1.0 / step);  // of the input's Nyquist
    const double half_width = 16.0 / cutoff;                 // taps each side, in input samples
    const auto count = static_cast<std::size_t>(static_cast<double>(samples.size()) / step);
    std::vector<std::int16_t> out(count);
    for (std::size_t index = 0; index < count; ++index) {
        const double centre = static_cast<double>(index) * step;
        const auto first = static_cast<long>(std::ceil(centre - half_width));
        const auto last = static_cast<long>(std::floor(centre + half_width));
        double sum = 0;
        for (long tap = std::max(0L, first);
             tap <= std::min(last, static_cast<long>(samples.size()) - 1); ++tap) {
            const double distance = static_cast<double>(tap) - centre;
            const double x = pi * cutoff * distance;
            const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
            const double window = 0.5 + 0.5 * std::cos(pi * distance / half_width);  // Hann
            sum += samples[static_cast<std::size_t>(tap)] * cutoff * sinc * window;
        }
        out[index] = static_cast<std::int16_t>(std::clamp(std::lround(sum), -32768L, 32767L));
    }
    return out;
}

void put_le(std::string& bytes, std::uint32_t value, int size) {
    for (int index = 0; index < size; ++index) {
        bytes += static_cast<char>(value >> (8 * index));
    }
}

// What the recogniser hears of `wav`: at its own rate, after `milliseconds`
// of silence, as a canonical 16-bit mono WAV beside it. Empty when `wav` is
// no such WAV.
std::string heard_copy(const std::string& wav, int milliseconds) {
    const std::optional<Wave> wave = read_wav(wav);
    if (!wave || wave->channels != 1 || wave->bits != 16) {
        return "";
    }
    std::vector<std::int16_t> samples(
        static_cast<std::size_t>(recogniser_rate / 1000 * std::max(0, milliseconds)), 0);
    const std::vector<std::int16_t> speech = resampled(wave->samples, wave->rate, recogniser_rate);
    samples.insert(samples.end(), speech.begin(), speech.end());
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    std::string bytes = "RIFF";
    put_le(bytes, 36 + data, 4);
    bytes += "WAVEfmt ";
    put_le(bytes, 16, 4);
    put_le(bytes, 1, 2);  // PCM
    put_le(bytes, 1, 2);  // mono
    put_le(bytes, recogniser_rate, 4);
    put_le(bytes, recogniser_rate * 2, 4);
    put_le(bytes, 2, 2);
    put_le(bytes, 16, 2);
    bytes += "data";
    put_le(bytes, data, 4);
    for (const std::int16_t sample : samples) {
        put_le(bytes, static_cast<std::uint16_t>(sample), 2);
    }
    const std::string copy = wav + ".heard.wav";
    write_file(copy, bytes);
    return copy;
}

// pocketsphinx's transcript of `wav`; nothing when it could not run or
// refused the file (a figure from a failed hearing would be all errors).
std::optional<std::string> recognise(const std::string& wav) {
    const std::string command =
        "pocketsphinx_continuous -infile '" + wav + "' -logfn /dev/null 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

// The engine that speaks `voice`, festival's module taken from the build.
std::unique_ptr<SpeechEngine> engine_of(const std::string& voice) {
    if (voice == festival_hts_voice) {
        return std::make_unique<FestivalEngine>(speech_program("ke-vorta-festival.so"));
    }
    return load_voice_engine(voice);
}

int run(int argc, char** argv) {
    bool recogniser = true;
    bool verbose = false;
    std::string voice = "slt";
    std::vector<int> lead_ins;
    std::string set_path = std::string(KEVORTA_SOURCE_DIR) + "/bench/speech/announcements.txt";
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--voice") == 0 && index + 1 < argc) {
            voice = argv[++index];
            continue;
        }
        if (std::strcmp(argv[index], "--set") == 0 && index + 1 < argc) {
            const std::string set = argv[++index];
            set_path = set.find('/') != std::string::npos
                           ? set
                           : std::string(KEVORTA_SOURCE_DIR) + "/bench/speech/" + set + ".txt";
            continue;
        }
        if (std::strcmp(argv[index], "--lead-in") == 0 && index + 1 < argc) {
            std::istringstream list(argv[++index]);
            for (std::string item; std::getline(list, item, ',');) {
                lead_ins.push_back(std::atoi(item.c_str()));
            }
            continue;
        }
        recogniser = recogniser && std::strcmp(argv[index], "--no-recogniser") != 0;
        verbose = verbose || std::strcmp(argv[index], "--verbose") == 0;
    }
    const std::vector<Announcement> set = load(set_path);
    if (set.empty()) {
        std::fprintf(stderr, "no announcement in %s\n", set_path.c_str());
        return 1;
    }
    TemporaryDirectory lexicon_directory;
    // A small lexicon of words not in the set: its reading is part of the cost.
    const std::string lexicon = lexicon_directory.string() + "/LEXICON.TXT";
    write_file(lexicon,
               "# respellings\nHANNIBAL = hannibal\nXANTH = zanth\nKEVORTA = kay vorta\n"
               "DARKSIDE = dark side\nSYSOPS = sis ops\n");
    ::chmod(lexicon.c_str(), 0600);
    std::unique_ptr<SpeechEngine> engine;
    try {
        engine = engine_of(voice);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "voice %s: %s\n", voice.c_str(), error.what());
        return 1;
    }

    // Every figure is over the words of the announcer's readings.
    std::size_t expected_words = 0;
    std::size_t engine_errors = 0;
    std::size_t engine_strict_errors = 0;
    for (const Announcement& announcement : set) {
        std::vector<std::string> said;
        for (const std::string& piece : spoken_pieces(announcement.text, lexicon)) {
            for (const std::string& word : engine->engine_words(piece)) {
                said.push_back(word);
            }
        }
        const std::size_t errors = lenient_errors(announcement.reading, said);
        const std::size_t strict = strict_errors(announcement.reading, said);
        expected_words += readings(announcement.reading).front().size();
        engine_errors += errors;
        engine_strict_errors += strict;
        if (verbose && strict > 0) {
            std::printf("engine %zu (strictly %zu): %s\n  want: %s\n", errors, strict,
                        joined(said).c_str(), announcement.expected.c_str());
        }
    }
    const auto share = [&expected_words](std::size_t errors) {
        return 100.0 * static_cast<double>(errors) / static_cast<double>(expected_words);
    };
    std::printf("announcements: %zu, expected words: %zu\n", set.size(), expected_words);
    std::printf("recogniser-free wrong words: %zu (%.1f%%)\n", engine_errors, share(engine_errors));
    std::printf("recogniser-free wrong words, read strictly: %zu (%.1f%%)\n", engine_strict_errors,
                share(engine_strict_errors));

    // Time of the preparation beyond clean_text, per announcement.
    const int rounds = 200;
    using Clock = std::chrono::steady_clock;
    const auto time_of = [&](auto&& prepare) {
        std::size_t sink = 0;
        const auto start = Clock::now();
        for (int round = 0; round < rounds; ++round) {
            for (const Announcement& announcement : set) {
                sink += prepare(announcement.text);
            }
        }
        const double total =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return std::make_pair(total / (rounds * static_cast<double>(set.size())), sink);
    };
    const auto cleaning =
        time_of([](const std::string& text) { return clean_text(text).utterances.size(); });
    const auto preparing =
        time_of([&](const std::string& text) { return spoken_pieces(text, lexicon).size(); });
    std::printf("ms per announcement: cleaning %.4f, all preparation %.4f, added %.4f\n",
                cleaning.first, preparing.first, preparing.first - cleaning.first);

    if (!recogniser) {
        return 0;
    }
    if (lead_ins.empty()) {
        lead_ins.push_back(0);
    }
    SpeechSandbox sandbox;
    sandbox.environment()["KEVORTA_VOICE"] = voice;
    if (sandbox.sbtalker().exit_status != 0) {
        std::fprintf(stderr, "SBTALKER failed\n");
        return 1;
    }
    std::vector<std::size_t> heard_errors(lead_ins.size());
    for (const Announcement& announcement : set) {
        const ProgramResult read = sandbox.read(announcement.text);
        const std::vector<std::string> files = sandbox.wav_files();
        if (read.exit_status != 0 || files.empty()) {
            std::fprintf(stderr, "READ failed: %s\n", read.standard_error.c_str());
            return 1;
        }
        for (std::size_t hearing = 0; hearing < lead_ins.size(); ++hearing) {
            // Every WAV the READ wrote, in order: the whole announcement is heard.
            std::string transcript;
            for (const std::string& file : files) {
                const std::string heard_file = heard_copy(file, lead_ins[hearing]);
                const std::optional<std::string> heard =
                    heard_file.empty() ? std::nullopt : recognise(heard_file);
                if (!heard_file.empty()) {
                    std::remove(heard_file.c_str());
                }
                if (!heard) {
                    std::fprintf(stderr, "pocketsphinx could not hear %s\n", file.c_str());
                    return 1;
                }
                transcript += *heard + " ";
            }
            const std::vector<std::string> heard = words_of(transcript);
            const std::size_t errors = lenient_errors(announcement.reading, heard);
            heard_errors[hearing] += errors;
            if (verbose) {
                std::printf("heard %zu (%zu WAV, lead-in %d ms): %s\n  want: %s\n", errors,
                            files.size(), lead_ins[hearing], joined(heard).c_str(),
                            announcement.expected.c_str());
            }
        }
        for (const std::string& file : files) {
            std::remove(file.c_str());
        }
    }
    sandbox.remove();
    const auto percent = [expected_words](double errors) {
        return 100.0 * errors / static_cast<double>(expected_words);
    };
    for (std::size_t hearing = 0; hearing < lead_ins.size(); ++hearing) {
        std::printf("pocketsphinx word error%s: %zu (%.1f%%)\n",
                    lead_ins.size() > 1
                        ? (", lead-in " + std::to_string(lead_ins[hearing]) + " ms").c_str()
                        : "",
                    heard_errors[hearing], percent(static_cast<double>(heard_errors[hearing])));
    }
    if (lead_ins.size() > 1) {
        double sum = 0;
        for (const std::size_t errors : heard_errors) {
            sum += static_cast<double>(errors);
        }
        const auto [lowest, highest] =
            std::minmax_element(heard_errors.begin(), heard_errors.end());
        std::printf(
            "pocketsphinx word error over %zu lead-ins: mean %.1f%%, lowest %.1f%%, "
            "highest %.1f%%\n",
            lead_ins.size(), percent(sum / static_cast<double>(lead_ins.size())),
            percent(static_cast<double>(*lowest)), percent(static_cast<double>(*highest)));
    }
    return 0;
}

}  // namespace
}  // namespace kevorta::speech::testing

int main(int argc, char** argv) {
    return kevorta::speech::testing::run(argc, argv);
}
