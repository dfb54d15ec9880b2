/*
 * Answers whether a word is in the pronouncing lexicon, asking two sources in turn. A question is
 * first folded to lower case and refused if it holds anything but letters. Flite's own entries are
 * then asked through functions found at run time, and after them a sorted text file mapped into
 * memory and searched by halving. Each source is set up once, when first needed, and kept in a
 * function-local static. A source that could not be set up answers no to every word, so callers
 * need no separate error path.
 */
#include "speech/text/engine_lexicon.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <flite/flite.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/log.h"

namespace kevorta::speech {
namespace {

// Folds A to Z only and ignores the locale, so the order matches the byte comparison in the
// dictionary search.
char lower(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                                : character;
}

// Flite's own entries: the words its letter rules get wrong.
struct FliteLexicon {
    // Set only when `lexicon` is set too: the loader clears it if the lexicon could not be made,
    // so has() needs to test just this one.
    decltype(&in_lex) lookup = nullptr;
    cst_lexicon* lexicon = nullptr;

    bool has(const std::string& word) const {
        return lookup != nullptr && lookup(lexicon, word.c_str(), nullptr, nullptr) != 0;
    }
};

// Loaded like the engine (dlopen, kept): READ --print asks without ever
// synthesising.
const FliteLexicon& flite_lexicon() {
    static const FliteLexicon library = [] {
        FliteLexicon loaded;
        // The handles are never closed, because the function pointers taken from them stay in use.
        // The word library is tried only once the engine library is open, so dlerror() below tells
        // of whichever of the two failed.
        void* engine = ::dlopen("libflite.so.1", RTLD_LAZY | RTLD_LOCAL);
        void* words =
            engine != nullptr ? ::dlopen("libflite_cmulex.so.1", RTLD_LAZY | RTLD_LOCAL) : nullptr;
        if (words == nullptr) {
            const char* reason = ::dlerror();
            log_event(LogLevel::warning, std::string("The speech engine's lexicon is not there: ") +
                                             (reason != nullptr ? reason : "no reason given"));
            return loaded;
        }
        using Init = cst_lexicon* (*)();
        const auto init = reinterpret_cast<Init>(::dlsym(words, "cmu_lex_init"));
        loaded.lookup = reinterpret_cast<decltype(&in_lex)>(::dlsym(engine, "in_lex"));
        // Both symbols must be found before the initialiser is called; one without the other is of
        // no use.
        loaded.lexicon = init != nullptr && loaded.lookup != nullptr ? init() : nullptr;
        if (loaded.lexicon == nullptr) {
            loaded.lookup = nullptr;
        }
        return loaded;
    }();
    return library;
}

// The whole dictionary, mapped: lines ("word" pos (syllables)), sorted by
// the word in lower case, after a first line that is no entry.
class Dictionary {
  public:
    Dictionary() {
        // O_NONBLOCK keeps the open from waiting if the path is a FIFO; the regular file test then
        // turns it away. An empty file is refused as well, since mmap does not take a length of
        // zero.
        const int fd = ::open(cmu_dictionary_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size <= 0) {
            log_event(
                LogLevel::warning,
                std::string("The CMU dictionary ") + cmu_dictionary_path +
                    " cannot be read: " + (fd < 0 ? std::strerror(errno) : "not a regular file"));
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        // The mapping outlives the descriptor, which can be closed at once.
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                              MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) {
            return;
        }
        text_ = std::string_view(static_cast<const char*>(mapped),
                                 static_cast<std::size_t>(status.st_size));
        const std::size_t first_line = text_.find('\n');
        // A file without a line end leaves an empty range to search. After a failed open or
        // mapping both fields keep their defaults, which is an empty range too.
        entries_ = first_line == std::string_view::npos ? text_.size() : first_line + 1;
    }

    // `word` in lower case.
    bool has(std::string_view word) const {
        // Halves a range of bytes, not of lines; `low` stays at a line start. With lines starting
        // at 0, 12 and 30 in a range of 0 to 40, the middle 20 walks back to 12. If that entry
        // sorts before the word, `low` becomes 30, else `high` becomes 12, so the range shrinks
        // each time.
        std::size_t low = entries_;
        std::size_t high = text_.size();
        while (low < high) {
            std::size_t start = (low + high) / 2;
            while (start > low && text_[start - 1] != '\n') {
                --start;
            }
            std::size_t end = text_.find('\n', start);
            end = end == std::string_view::npos ? text_.size() : end;
            const int order = compare(entry_word(text_.substr(start, end - start)), word);
            if (order == 0) {
                return true;
            }
            if (order < 0) {
                low = end + 1;
            } else {
                high = start;
            }
        }
        return false;
    }

  private:
    // A line of another shape gives an empty word, which sorts before any real one and sends the
    // search onwards.
    static std::string_view entry_word(std::string_view line) {
        if (line.size() < 2 || line[0] != '(' || line[1] != '"') {
            return {};
        }
        const std::size_t close = line.find('"', 2);
        return close == std::string_view::npos ? std::string_view{} : line.substr(2, close - 2);
    }
    static int compare(std::string_view entry, std::string_view word) {
        for (std::size_t index = 0; index < entry.size() && index < word.size(); ++index) {
            const auto left = static_cast<unsigned char>(lower(entry[index]));
            const auto right = static_cast<unsigned char>(word[index]);
            if (left != right) {
                return left < right ? -1 : 1;
            }
        }
        // When one is the start of the other the shorter sorts first: "cat" comes before "cats".
        return entry.size() == word.size() ? 0 : (entry.size() < word.size() ? -1 : 1);
    }

    std::string_view text_;  // mapped for the life of the process
    std::size_t entries_ = 0;
};

const Dictionary& dictionary() {
    static const Dictionary whole;
    return whole;
}

}  // namespace

bool engine_lexicon_has(std::string_view word) {
    if (word.empty() || word.size() > 64) {
        return false;
    }
    std::string lowered;
    for (const char character : word) {
        // One character that is no letter refuses the whole word: "SPIDER" is looked up as
        // "spider", "don't" is not looked up.
        const char letter = lower(character);
        if (letter < 'a' || letter > 'z') {
            return false;
        }
        lowered += letter;
    }
    // The dictionary is opened only when a word comes that flite does not have.
    return flite_lexicon().has(lowered) || dictionary().has(lowered);
}

}  // namespace kevorta::speech
