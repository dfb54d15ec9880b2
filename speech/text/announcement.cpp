#include "speech/text/announcement.h"

#include "speech/text/lexicon.h"
#include "speech/text/normaliser.h"

namespace kevorta::speech {
namespace {

bool sayable(std::string_view piece) {
    for (const char character : piece) {
        if ((character >= '0' && character <= '9') || (character >= 'a' && character <= 'z') ||
            (character >= 'A' && character <= 'Z')) {
            return true;
        }
    }
    return false;
}

// Where a piece of at most max_utterance_characters may end in `text`: after
// a sentence end, else after a comma, else at a blank.
std::size_t long_piece_end(std::string_view text) {
    for (const std::string_view marks : {".!?;:", ",", ""}) {
        for (std::size_t index = max_utterance_characters; index > 0; --index) {
            if (text[index] == ' ' &&
                (marks.empty() || marks.find(text[index - 1]) != std::string_view::npos)) {
                return index;
            }
        }
    }
    return max_utterance_characters;
}

// The whole way from the bytes to what is said, once.
SpokenText normalise_once(std::string_view bytes, const Lexicon& lexicon,
                          const NormaliserContext& context) {
    const CleanedText cleaned = clean_text(strip_codes(bytes));
    std::string joined;
    for (std::size_t index = 0; index < cleaned.utterances.size(); ++index) {
        const std::string& utterance = cleaned.utterances[index];
        if (!joined.empty()) {
            // A line end is a soft pause, unless the line already ends in one.
            const bool line_end = cleaned.line_ends[index - 1];
            const char last = joined.back();
            const bool pause = last == ',' || last == '.' || last == ';' || last == ':' ||
                               last == '!' || last == '?';
            joined += line_end && !pause ? ", " : " ";
        }
        joined += utterance;
    }
    SpokenText spoken;
    spoken.truncated = cleaned.truncated;
    spoken.utf8 = cleaned.utf8;
    spoken.text = normalise_words(joined, lexicon, context);
    // Numbers written out are longer than their digits: the cap is on what
    // is said, so a text of digits is not spoken for minutes.
    if (spoken.text.size() > max_spoken_characters) {
        const std::size_t blank = spoken.text.rfind(' ', max_spoken_characters);
        spoken.text.resize(blank == std::string::npos ? max_spoken_characters : blank);
        while (!spoken.text.empty() && spoken.text.back() == ' ') {
            spoken.text.pop_back();
        }
        spoken.truncated = true;
    }
    return spoken;
}

// Enough for every chain of rules seen; a lexicon that respells words in a
// circle stops here.
constexpr int max_normalising_rounds = 4;

}  // namespace

SpokenText normalise_for_speech(std::string_view bytes, const std::string& lexicon_path) {
    return normalise_for_speech(bytes, lexicon_path, context_of_this_host());
}

SpokenText normalise_for_speech(std::string_view bytes, const std::string& lexicon_path,
                                const NormaliserContext& context) {
    const Lexicon lexicon = load_lexicon(lexicon_path);
    SpokenText spoken = normalise_once(bytes, lexicon, context);
    if (spoken.text == bytes) {
        return spoken;  // already as it is said: another round gives the same
    }
    // What one rule writes another may read ("07, IL" said "zero seven, IL"
    // makes "seven" a city before a state), and a number written out can
    // make a word too long: the text goes the whole way again until it stays
    // as it is, so what is said is said the same when it is read again.
    for (int round = 0; round < max_normalising_rounds; ++round) {
        SpokenText again = normalise_once(spoken.text, lexicon, context);
        if (again.text == spoken.text) {
            break;
        }
        spoken.text = std::move(again.text);
        spoken.truncated = spoken.truncated || again.truncated;
    }
    return spoken;
}

std::vector<std::string> cut_into_pieces(std::string_view text) {
    std::vector<std::string> pieces;
    const auto keep = [&pieces](std::string_view piece) {
        while (!piece.empty() && piece.front() == ' ') {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && piece.back() == ' ') {
            piece.remove_suffix(1);
        }
        if (sayable(piece)) {
            pieces.emplace_back(piece);
        }
    };
    std::size_t start = 0;
    for (std::size_t index = 0; index + 1 < text.size(); ++index) {
        const char mark = text[index];
        if ((mark != '.' && mark != '!' && mark != '?' && mark != ';') || text[index + 1] != ' ') {
            continue;
        }
        // "J. R. SMITH": a single letter before the dot is an initial.
        if (mark == '.' && index >= 1 && text[index - 1] != ' ' &&
            (index < 2 || text[index - 2] == ' ')) {
            continue;
        }
        std::string_view sentence = text.substr(start, index + 1 - start);
        start = index + 1;
        while (sentence.size() > max_utterance_characters) {
            const std::size_t end = long_piece_end(sentence);
            keep(sentence.substr(0, end));
            sentence.remove_prefix(end);
        }
        keep(sentence);
    }
    std::string_view rest = text.substr(std::min(start, text.size()));
    while (rest.size() > max_utterance_characters) {
        const std::size_t end = long_piece_end(rest);
        keep(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    keep(rest);
    return pieces;
}

CleanedText prepare_for_speech(std::string_view bytes, const std::string& lexicon_path) {
    return prepare_for_speech(bytes, lexicon_path, context_of_this_host());
}

CleanedText prepare_for_speech(std::string_view bytes, const std::string& lexicon_path,
                               const NormaliserContext& context) {
    const SpokenText spoken = normalise_for_speech(bytes, lexicon_path, context);
    CleanedText result;
    result.utterances = cut_into_pieces(spoken.text);
    result.line_ends.assign(result.utterances.size(), false);
    if (!result.line_ends.empty()) {
        result.line_ends.back() = true;
    }
    result.truncated = spoken.truncated;
    result.utf8 = spoken.utf8;
    return result;
}

}  // namespace kevorta::speech
