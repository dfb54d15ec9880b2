/*
 * Reads a list of WORD = respelling lines and answers with the respelling of a word, whatever its
 * case. The file is opened and checked first, then its content is split into lines, and each line
 * is checked before it becomes an entry. A file that fails a check gives an empty lexicon and a
 * warning, while a bad line costs only itself. Entries are stored and looked up under the same
 * upper case key, so the two places must fold alike.
 */
#include "speech/text/lexicon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/ascii_case.h"
#include "runtime/log.h"
#include "speech/text/text_cleaning.h"

namespace kevorta::speech {
namespace {

// A lexicon is a short list; anything longer is not one.
constexpr std::size_t max_lexicon_bytes = 256 * 1024;

// The '\r' is dropped at the end only, which lets files with CRLF line ends read like the others.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_letter_or_digit(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9');
}

// A word as it stands in a text: printable, no blank.
bool valid_word(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (const char character : word) {
        // Bytes above ASCII fail here whether char is signed or not: they are either negative or
        // greater than '~'.
        if (character <= ' ' || character > '~' || character == '=') {
            return false;
        }
    }
    return true;
}

// A respelling is said as written: letters, digits, blanks, ' and -, in
// words no longer than the cleaning lets through.
bool valid_respelling(std::string_view respelling) {
    bool any = false;
    // Length of the run since the last blank. Apostrophes and hyphens count towards it, so hyphens
    // do not split a long word into shorter ones.
    std::size_t word = 0;
    for (const char character : respelling) {
        if (is_letter_or_digit(character)) {
            any = true;
        } else if (character != ' ' && character != '\'' && character != '-') {
            return false;
        }
        word = character == ' ' ? 0 : word + 1;
        if (word > max_word_characters) {
            return false;
        }
    }
    // Without a letter or digit there is nothing to say, so an empty respelling or "--" is
    // refused.
    return any;
}

void ignored(const std::string& path, const std::string& why) {
    log_event(LogLevel::warning, "Lexicon " + path + " ignored: " + why);
}

}  // namespace

// False means a line that cannot be used; blank lines and # comments are accepted without making
// an entry.
bool Lexicon::add_line(std::string_view line) {
    line = trimmed(line);
    if (line.empty() || line.front() == '#') {
        return true;
    }
    // Split at the first '='. A second one would land in the respelling, which does not allow it,
    // so the line is refused.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const std::string_view word = trimmed(line.substr(0, equals));
    const std::string_view respelling = trimmed(line.substr(equals + 1));
    if (!valid_word(word) || !valid_respelling(respelling)) {
        return false;
    }
    std::string said;
    // Runs of blanks become one: "kay   six" is kept as "kay six".
    for (const char character : respelling) {
        if (character != ' ' || (!said.empty() && said.back() != ' ')) {
            said += character;
        }
    }
    // A later line for the same word replaces the earlier one, also when only the case differs.
    entries_[upper_ascii(word)] = said;
    return true;
}

std::optional<std::string> Lexicon::respelling(std::string_view word) const {
    if (entries_.empty()) {
        return std::nullopt;
    }
    const auto found = entries_.find(upper_ascii(word));
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

Lexicon load_lexicon(const std::string& path) {
    Lexicon lexicon;
    if (path.empty()) {
        return lexicon;
    }
    // O_NONBLOCK keeps a FIFO at this path from holding up the caller before the file type is
    // checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Having no lexicon is normal and passes silently; other failures to open are logged.
        if (errno != ENOENT && errno != ENOTDIR) {
            ignored(path, std::strerror(errno));
        }
        return lexicon;
    }
    // Judged on what was opened, not on the name, which may change meanwhile.
    struct stat status {};
    std::string content;
    std::string problem;
    if (::fstat(fd, &status) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        // Only a file of the effective user that neither group nor others may write is used, since
        // its content decides what is said.
        problem = "not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        problem = "not owned by this user";
    } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "others may write it";
    } else if (static_cast<std::size_t>(status.st_size) > max_lexicon_bytes) {
        problem = "longer than " + std::to_string(max_lexicon_bytes) + " bytes";
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                // A failed read discards what was already read, because any problem set here makes
                // the lexicon empty.
                problem = std::strerror(errno);
                break;
            }
            if (got == 0 || content.size() + static_cast<std::size_t>(got) > max_lexicon_bytes) {
                break;
            }
            content.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (!problem.empty()) {
        ignored(path, problem);
        return lexicon;
    }
    return lexicon_from_text(content, path);
}

Lexicon lexicon_from_text(std::string_view content, const std::string& path) {
    Lexicon lexicon;
    std::size_t number = 0;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        // Blank lines and comments are counted too, so the number in the warning is the line's
        // place in the file.
        ++number;
        if (!lexicon.add_line(content.substr(start, end - start))) {
            log_event(LogLevel::warning, "Lexicon " + path + " line " + std::to_string(number) +
                                             " ignored: not WORD = respelling");
        }
        // Steps over the line end. After a final '\n' this equals the size, so no extra empty line
        // is read.
        start = end + 1;
    }
    return lexicon;
}

// A null or empty value means the default name in `directory`. An absolute path is taken as it is,
// and a relative one is placed under `directory`: "words.txt" with "data" gives "data/words.txt".
std::string lexicon_path(const char* environment_value, const std::string& directory) {
    if (environment_value != nullptr && *environment_value != '\0') {
        if (*environment_value == '/') {
            return environment_value;
        }
        return directory + "/" + environment_value;
    }
    return directory + "/LEXICON.TXT";
}

}  // namespace kevorta::speech
