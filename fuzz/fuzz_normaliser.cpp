// Arbitrary bytes through the whole preparation of a READ's text (codes,
// cleaning, joining, the word rules, the cut): pieces the engine may be
// handed (printable ASCII, single blanks, bounded length), no colour code
// left once codes are removed, never more said than the spoken cap, and a
// fixed point: what is said, normalised again, is said the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "speech/text/announcement.h"
#include "speech/text/lexicon.h"
#include "speech/text/normaliser.h"

namespace {

namespace speech = kevorta::speech;
using kevorta::fuzz::require;

bool is_digit(char character) {
    return character >= '0' && character <= '9';
}

// The codes that colour a BBS screen, looked for in what strip_codes left.
void check_no_codes(const std::string& stripped) {
    for (std::size_t index = 0; index < stripped.size(); ++index) {
        const std::string_view rest = std::string_view(stripped).substr(index);
        if (rest.size() >= 3 && rest[0] == '|' && is_digit(rest[1]) && is_digit(rest[2])) {
            require((rest[1] - '0') * 10 + (rest[2] - '0') > 31, "a pipe colour code survived");
        }
        if (rest.size() >= 2) {
            require(rest[0] != '\x01', "a Ctrl-A code survived");
            require(!(rest[0] == '\x03' && is_digit(rest[1])), "a Ctrl-C code survived");
        }
    }
    require(speech::strip_codes(stripped) == stripped, "codes left after the codes were removed");
}

void check_pieces(const speech::CleanedText& prepared) {
    std::size_t said = 0;
    for (const std::string& piece : prepared.utterances) {
        require(!piece.empty(), "an empty piece");
        require(piece.size() <= speech::max_utterance_characters, "a piece over the limit");
        require(piece.front() != ' ' && piece.back() != ' ', "a blank at a piece's end");
        char previous = 0;
        for (const char character : piece) {
            const auto code = static_cast<unsigned char>(character);
            require(code >= 0x20 && code <= 0x7E, "a byte outside printable ASCII");
            require(!(character == ' ' && previous == ' '), "two blanks in a row");
            require(character != '|', "a pipe is said");
            previous = character;
        }
        said += piece.size();
    }
    require(said <= speech::max_spoken_characters, "more said than the spoken cap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_no_codes(speech::strip_codes(bytes));

    // prepare_for_speech is these two steps.
    const speech::SpokenText once = speech::normalise_for_speech(bytes, "");
    require(once.text.size() <= speech::max_spoken_characters, "a text over the spoken cap");
    speech::CleanedText prepared;
    prepared.utterances = speech::cut_into_pieces(once.text);
    check_pieces(prepared);

    const speech::SpokenText twice = speech::normalise_for_speech(once.text, "");
    require(twice.text == once.text, "normalising again changed what is said");
    return 0;
}
