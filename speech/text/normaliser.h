// BBS text as words a listener understands the first time: colour and
// control codes removed, handles, titles, places, dates, times, phone
// numbers and counts written out the way they are said.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kevorta::speech {

class Lexicon;

// What the word rules need to know of the world beyond the text.
struct NormaliserContext {
    // The year it is now: a two-digit year is read near it.
    int year = 0;
    // Whether the engine has a word in its lexicon (letters, any case): a
    // handle written with digits for letters is read as the word it spells
    // only when the engine knows that word. Empty: it knows none.
    std::function<bool(std::string_view)> known_word;
};

// The context of a text said now on this host: the year of the local
// clock, the engine's own lexicon.
NormaliserContext context_of_this_host();

// The year the rules' examples are said in (with the engine's lexicon).
inline constexpr int rule_examples_year = 2026;

// One rule with the examples it exists for: each input, as a whole text,
// becomes the output (before the engine's own analysis), said in the year
// rule_examples_year with the engine's own lexicon.
struct NormaliserRule {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> examples;
};

// The rules, in the order they are tried: first the code rules that work on
// the raw bytes, then the word rules.
const std::vector<NormaliserRule>& normaliser_rules();

// Removes ANSI escape sequences (CSI, OSC and the short ones), pipe colour
// codes |00-|31, Synchronet Ctrl-A codes, WWIV Ctrl-C codes and PCBoard @X
// codes, again and again until none is left ("||000" leaves "|0"; "|0|000"
// leaves nothing). An e-mail address keeps its "@".
std::string strip_codes(std::string_view bytes);

// Rewrites one line of cleaned ASCII text (see clean_text) word by word:
// the sysop's respellings first, then the word rules. The result is ASCII,
// single blanks, no blank at either end.
std::string normalise_words(std::string_view line, const Lexicon& lexicon,
                            const NormaliserContext& context);
// The same, said now on this host (context_of_this_host).
std::string normalise_words(std::string_view line, const Lexicon& lexicon);

}  // namespace kevorta::speech
