// One READ is one announcement: its lines joined into one flowing text,
// made speakable, then cut at sentence ends into the pieces the engine
// synthesises.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "speech/text/normaliser.h"
#include "speech/text/text_cleaning.h"

namespace kevorta::speech {

struct SpokenText {
    std::string text;  // one line, as the engine is given it; may be empty
    bool truncated = false;
    bool utf8 = false;
};

// The text of a READ as it will be spoken: codes removed (strip_codes), the
// bytes cleaned (clean_text), the lines joined with a line end read as a
// comma, the sysop's lexicon at `lexicon_path` (read now) and the word rules
// applied (normalise_words). What is said is capped at max_spoken_characters
// as well (then `truncated`), at a blank.
// Said now on this host (context_of_this_host); the other form takes the
// year and the engine's lexicon from `context`.
SpokenText normalise_for_speech(std::string_view bytes, const std::string& lexicon_path);
SpokenText normalise_for_speech(std::string_view bytes, const std::string& lexicon_path,
                                const NormaliserContext& context);

// Cuts one line of spoken text into pieces at sentence ends (".", "!", "?"
// and ";" before a blank; not after a single letter, which is an initial).
// A piece longer than max_utterance_characters is cut at a comma, else at a
// blank. The pieces are independent of each other, in order, and never
// empty; blanks between them are dropped, nothing else.
std::vector<std::string> cut_into_pieces(std::string_view text);

// What the driver hands the engine for one READ: normalise_for_speech, then
// cut_into_pieces (the pieces in `utterances`).
CleanedText prepare_for_speech(std::string_view bytes, const std::string& lexicon_path);
CleanedText prepare_for_speech(std::string_view bytes, const std::string& lexicon_path,
                               const NormaliserContext& context);

}  // namespace kevorta::speech
