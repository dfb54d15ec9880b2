// BBS text as words a listener understands the first time: colour and
// control codes removed, handles, titles, places, dates, times, phone
// numbers and counts written out the way they are said.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kevorta::speech {

class Lexicon;

// One rule with the examples it exists for: each input, as a whole text,
// becomes the output (before the engine's own analysis).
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
std::string normalise_words(std::string_view line, const Lexicon& lexicon);

}  // namespace kevorta::speech
