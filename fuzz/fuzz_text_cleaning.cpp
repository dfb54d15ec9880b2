// Arbitrary bytes through the speech driver's text cleaning: no crash, no
// more than the spoken cap, and only what the engine may be handed: plain
// printable ASCII in single-blank words of bounded length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "speech/text/text_cleaning.h"

namespace {

using kevorta::fuzz::require;

bool is_letter_or_digit(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'z') ||
           (character >= 'A' && character <= 'Z');
}

void check_utterance(const std::string& utterance) {
    namespace speech = kevorta::speech;
    require(!utterance.empty(), "an empty utterance");
    require(utterance.size() <= speech::max_utterance_characters, "an utterance over the limit");
    require(utterance.front() != ' ' && utterance.back() != ' ', "a blank at an utterance's end");
    bool pronounceable = false;
    std::size_t word = 0;
    char previous = 0;
    for (const char character : utterance) {
        const auto code = static_cast<unsigned char>(character);
        require(code >= 0x20 && code <= 0x7E, "a byte outside printable ASCII");
        require(!(character == ' ' && previous == ' '), "two blanks in a row");
        word = character == ' ' ? 0 : word + 1;
        require(word <= speech::max_word_characters, "a word over the limit");
        pronounceable = pronounceable || is_letter_or_digit(character);
        previous = character;
    }
    require(pronounceable, "an utterance with no letter or digit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace speech = kevorta::speech;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const speech::CleanedText cleaned = speech::clean_text(bytes);
    std::size_t spoken = 0;
    for (const std::string& utterance : cleaned.utterances) {
        check_utterance(utterance);
        spoken += utterance.size();
    }
    require(spoken <= speech::max_spoken_characters, "more spoken than the cap");
    require(cleaned.utf8 == speech::looks_like_utf8(bytes), "the encoding taken differs");
    // Whatever is dropped at the cap is said to be: short inputs lose nothing.
    if (size <= speech::max_spoken_characters / 4) {
        require(!cleaned.truncated, "a short text cut");
    }
    return 0;
}
