// The words the speech engine knows: the CMU pronouncing dictionary its
// lexicon is made from. Flite keeps only the entries its letter rules
// would say wrongly ("spider" and "lord" are not among them); the whole
// dictionary is Debian's festlex-cmu, which festival reads as it is.
#pragma once

#include <string_view>

namespace kevorta::speech {

// Where the whole dictionary is (sorted, one entry a line).
inline constexpr const char* cmu_dictionary_path = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";

// True when `word` (letters, compared without regard to case) is a word of
// the engine's lexicon: one of flite's own entries, or of the whole
// dictionary. When neither can be read, no word is known, and a text is
// said with the rules that need none (the reason is logged once). Both are
// opened on the first question and kept; the dictionary is mapped, not
// read, and a look-up touches a few of its pages.
bool engine_lexicon_has(std::string_view word);

}  // namespace kevorta::speech
