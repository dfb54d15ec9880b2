// Turns the bytes a READ command hands over into plain ASCII sentences that
// the speech engine speaks quickly and in full.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::speech {

// At most this many characters of cleaned text are spoken per READ; about
// a minute and a half of speech. The rest is dropped and the reader told so.
inline constexpr std::size_t max_spoken_characters = 1500;
// Longer runs of letters are split: the engine's time grows steeply with
// word length, and no real word is this long.
inline constexpr std::size_t max_word_characters = 32;
// Lines are split into pieces of at most this many characters, so the first
// sound comes early and each engine call stays short.
inline constexpr std::size_t max_utterance_characters = 300;

struct CleanedText {
    // Each is spoken on its own, with a pause between them: one per line of
    // the input, long lines split at a sentence end or a blank. Only ASCII
    // 0x20-0x7E, single blanks, no blank at either end, never empty.
    std::vector<std::string> utterances;
    // For each utterance: true when a line of the input ends with it (false
    // when a long line goes on in the next one).
    std::vector<bool> line_ends;
    bool truncated = false;  // text beyond max_spoken_characters was dropped
    bool utf8 = false;       // the input was taken as UTF-8, not code page 437
};

// True when `bytes` is valid UTF-8 that holds at least one multi-byte
// sequence (plain ASCII is read the same either way).
bool looks_like_utf8(std::string_view bytes);

// Cleans a text: CP437 (or UTF-8, see looks_like_utf8) letters become their
// ASCII base letters, control bytes are dropped, runs of blanks and tabs
// become one blank, line breaks end an utterance, overlong words are split
// and the whole is capped at max_spoken_characters. Nothing in the text is
// ever read as markup or engine control.
CleanedText clean_text(std::string_view bytes);

}  // namespace kevorta::speech
