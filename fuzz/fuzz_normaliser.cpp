// Arbitrary bytes through the whole preparation of a READ's text (codes,
// cleaning, joining, the word rules, the cut): no crash, and pieces the
// engine may be handed: printable ASCII, single blanks, bounded length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "speech/text/announcement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace speech = kevorta::speech;
    using kevorta::fuzz::require;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const speech::CleanedText prepared = speech::prepare_for_speech(bytes, "");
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
    }
    return 0;
}
