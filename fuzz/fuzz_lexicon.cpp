// An arbitrary lexicon file through the lexicon reader, then a text spoken
// with it. Every line the reader takes is a "WORD = respelling" whose word
// is then found in any letter case, with the respelling of its last line;
// a respelling is only letters, digits, ', - and single blanks; and the
// words said with the lexicon are ASCII with single blanks.
//
// The input: the lexicon, a NUL byte, the text; without a NUL, the text is
// the words of the lexicon's own lines.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "runtime/ascii_case.h"
#include "runtime/log.h"
#include "speech/text/lexicon.h"
#include "speech/text/normaliser.h"
#include "speech/text/text_cleaning.h"

namespace {

namespace speech = kevorta::speech;
using kevorta::fuzz::require;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& character : out) {
        character =
            character >= 'A' && character <= 'Z' ? static_cast<char>(character + 32) : character;
    }
    return out;
}

void check_respelling(const std::string& said) {
    require(!said.empty() && said.front() != ' ' && said.back() != ' ', "a respelling's blanks");
    char previous = 0;
    for (const char character : said) {
        const bool allowed = (character >= 'a' && character <= 'z') ||
                             (character >= 'A' && character <= 'Z') ||
                             (character >= '0' && character <= '9') || character == '\'' ||
                             character == '-' || character == ' ';
        require(allowed, "a respelling with a mark the engine would read out");
        require(!(character == ' ' && previous == ' '), "two blanks in a respelling");
        previous = character;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Bad lines are logged: nowhere, here.
    kevorta::set_system_log_path("/nonexistent/kevorta-fuzz-log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view content = input.substr(0, split);
    const speech::Lexicon lexicon = speech::lexicon_from_text(content, "LEXICON.TXT");

    // Which words the lines taken define, the last line of a word winning.
    std::map<std::string, bool> defined;
    std::string words;
    for (std::size_t start = 0; start <= content.size();) {
        const std::size_t end = std::min(content.find('\n', start), content.size());
        const std::string_view line = content.substr(start, end - start);
        start = end + 1;
        speech::Lexicon alone;
        if (!alone.add_line(line) || alone.empty()) {
            continue;  // refused, blank or a comment
        }
        const std::string_view trimmed_line = trimmed(line);
        const std::string word(trimmed(trimmed_line.substr(0, trimmed_line.find('='))));
        const auto said = alone.respelling(word);
        require(said.has_value(), "a word taken but not found");
        check_respelling(*said);
        const auto found = lexicon.respelling(lower(word));
        require(found.has_value(), "a word of the file not found in another letter case");
        defined[kevorta::upper_ascii(word)] = true;
        words += word + " ";
        if (start > content.size()) {
            break;
        }
    }
    require(defined.empty() == lexicon.empty(), "entries from no line taken");

    const std::string_view text = split == std::string_view::npos ? words : input.substr(split + 1);
    for (const std::string& line : speech::clean_text(speech::strip_codes(text)).utterances) {
        const std::string said = speech::normalise_words(line, lexicon);
        require(said.empty() || (said.front() != ' ' && said.back() != ' '), "a blank at an end");
        char previous = 0;
        for (const char character : said) {
            const auto code = static_cast<unsigned char>(character);
            require(code >= 0x20 && code <= 0x7E, "a byte outside printable ASCII");
            require(!(character == ' ' && previous == ' '), "two blanks in a row");
            previous = character;
        }
    }
    return 0;
}
