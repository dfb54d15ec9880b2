// The sysop's lexicon: words respelled the way they are to be said, one
// "WORD = respelling" a line ("HANNIBAL = hannibal", "XANTH = zanth").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kevorta::speech {

class Lexicon {
  public:
    // Adds one line of a lexicon file; false (nothing added) when it is
    // neither an entry nor blank nor a comment ("# ...").
    bool add_line(std::string_view line);

    // The respelling of `word` (compared without regard to case), if any.
    std::optional<std::string> respelling(std::string_view word) const;

    bool empty() const { return entries_.empty(); }

  private:
    std::map<std::string, std::string> entries_;  // upper-case word -> respelling
};

// Reads the lexicon at `path`, as it is now (so an edit needs no reload).
// A missing file is an empty lexicon. A file that is not a regular file of
// this user's, or that others may write, is ignored; so is a bad line. Both
// are logged, never fatal. The file is opened without blocking: a FIFO put
// in its place cannot stop the speech.
Lexicon load_lexicon(const std::string& path);

// The lexicon that `content`, a lexicon file's bytes, holds: one line at a
// time through add_line, a bad line logged as a line of `path`.
Lexicon lexicon_from_text(std::string_view content, const std::string& path);

// Where the lexicon is: KEVORTA_LEXICON when it is set and not empty, else
// LEXICON.TXT in `directory`.
std::string lexicon_path(const char* environment_value, const std::string& directory);

}  // namespace kevorta::speech
