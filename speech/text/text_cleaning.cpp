/*
 * Turns raw bytes into short ASCII utterances for speech. clean_text first decides for the whole
 * text whether it is UTF-8 or CP437, then feeds each character, transliterated where it is not
 * ASCII, to an UtteranceBuilder. The builder collects one line at a time, squeezes blanks, bounds
 * word length and total length, and at each line end splits the line into utterances. finish must
 * come last, as it flushes the line still open and moves the results out.
 */
#include "speech/text/text_cleaning.h"

#include "speech/text/transliteration.h"

#include <cstdint>
#include <optional>

namespace kevorta::speech {
namespace {

// Decodes one UTF-8 sequence at `position`; nothing when it is not valid
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& position) {
    const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); };
    const std::uint8_t lead = byte(position);
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this length. The bytes C0 80 decode to 0, below 0x80, and are
    // refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++position;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is not read past it.
    if (position + length > bytes.size()) {
        return std::nullopt;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const std::uint8_t next = byte(position + index);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    // Position moves only on success; after a failure it still points at the lead byte.
    position += length;
    return value;
}

// Collects the cleaned characters into utterances.
class UtteranceBuilder {
  public:
    // Adds text that is already ASCII; blanks and control bytes are handled here.
    void add(std::string_view text) {
        for (const char character : text) {
            add_character(character);
        }
    }

    void add_character(char character) {
        if (full_) {
            truncated_ = true;
            return;
        }
        const auto code = static_cast<unsigned char>(character);
        if (character == '\n' || character == '\r' || character == '\f' || character == '\v') {
            // CR LF ends the line twice, but the second time the line is empty and keep stores
            // nothing.
            end_line();
        } else if (character == ' ' || character == '\t') {
            // A blank is only noted here and written when a visible character follows. Runs
            // therefore shrink to one blank, and blanks at either end of a line disappear.
            pending_blank_ = !line_.empty();
        } else if (code < 0x20 || code >= 0x7F) {
            // Other control bytes: dropped, never passed to the engine.
        } else {
            // A word that reaches max_word_characters gets a blank forced into it, which gives
            // split_line a place to cut even in a long unbroken run.
            if (pending_blank_ || word_length_ == max_word_characters) {
                append(' ');
                word_length_ = 0;
                pending_blank_ = false;
            }
            append(character);
            ++word_length_;
        }
    }

    // Callable only on an rvalue because it moves the collected vectors out, leaving the builder
    // spent.
    CleanedText finish(bool utf8) && {
        end_line();
        CleanedText result;
        result.utterances = std::move(utterances_);
        result.line_ends = std::move(line_ends_);
        result.truncated = truncated_;
        result.utf8 = utf8;
        return result;
    }

  private:
    void append(char character) {
        // The limit covers the whole text, inserted blanks included, since spoken_ is not reset
        // between lines. A text of exactly max_spoken_characters is not marked truncated; only a
        // further character sets the flags.
        if (spoken_ == max_spoken_characters) {
            full_ = true;
            truncated_ = true;
            // Leave no word cut in half at the end.
            const std::size_t last_blank = line_.rfind(' ');
            if (word_length_ > 0 && last_blank != std::string::npos) {
                line_.resize(last_blank);
            }
            return;
        }
        line_ += character;
        ++spoken_;
    }

    void end_line() {
        split_line(line_);
        line_.clear();
        word_length_ = 0;
        pending_blank_ = false;
    }

    // Splits a line into utterances of at most max_utterance_characters,
    // preferring a sentence end, then a comma, then any blank.
    void split_line(std::string_view line) {
        while (line.size() > max_utterance_characters) {
            std::size_t cut = std::string_view::npos;
            // Each kind of mark is searched through the whole window before the next is tried, so
            // an early sentence end wins over a later comma. The empty entry accepts any blank.
            for (const std::string_view marks : {".!?;:", ",", ""}) {
                // The search starts one past the last allowed character: a blank there leaves an
                // utterance of exactly max_utterance_characters. Stopping above 0 keeps line[index
                // - 1] valid.
                for (std::size_t index = max_utterance_characters; index > 0; --index) {
                    if (line[index] == ' ' &&
                        (marks.empty() || marks.find(line[index - 1]) != std::string_view::npos)) {
                        cut = index;
                        break;
                    }
                }
                if (cut != std::string_view::npos) {
                    break;
                }
            }
            if (cut == std::string_view::npos) {
                cut = max_utterance_characters;  // cannot happen: words are short
            }
            // False marks a piece whose line goes on in the next one.
            keep(line.substr(0, cut), false);
            line.remove_prefix(cut);
            while (!line.empty() && line.front() == ' ') {
                line.remove_prefix(1);
            }
        }
        keep(line, true);
    }

    // Keeps an utterance that has something to pronounce.
    void keep(std::string_view utterance, bool line_end) {
        while (!utterance.empty() && utterance.back() == ' ') {
            utterance.remove_suffix(1);
        }
        for (const char character : utterance) {
            const auto code = static_cast<unsigned char>(character);
            // One letter or digit is enough to keep the utterance, so a ruler such as "-----"
            // vanishes. Setting bit 0x20 folds upper case onto lower.
            if ((code >= '0' && code <= '9') || ((code | 0x20) >= 'a' && (code | 0x20) <= 'z')) {
                utterances_.emplace_back(utterance);
                // Pushed together with the utterance, so both vectors keep the same length and
                // index.
                line_ends_.push_back(line_end);
                return;
            }
        }
    }

    std::vector<std::string> utterances_;
    std::vector<bool> line_ends_;
    std::string line_;
    std::size_t word_length_ = 0;
    std::size_t spoken_ = 0;
    bool pending_blank_ = false;
    bool full_ = false;
    bool truncated_ = false;
};

}  // namespace

// One invalid sequence anywhere makes the answer false. Pure ASCII is false too, which changes
// nothing in the cleaned text because both branches of clean_text pass ASCII through alike.
bool looks_like_utf8(std::string_view bytes) {
    bool multi_byte = false;
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t start = position;
        if (!decode_utf8(bytes, position)) {
            return false;
        }
        multi_byte = multi_byte || position - start > 1;
    }
    return multi_byte;
}

CleanedText clean_text(std::string_view bytes) {
    UtteranceBuilder builder;
    const bool utf8 = looks_like_utf8(bytes);
    if (utf8) {
        std::size_t position = 0;
        while (position < bytes.size()) {
            // Dereferenced without a test because looks_like_utf8 has already decoded these same
            // bytes from the same start.
            const char32_t code_point = *decode_utf8(bytes, position);
            if (code_point < 0x80) {
                builder.add_character(static_cast<char>(code_point));
            } else if (code_point >= 0xA0) {
                // A replacement may be several characters long; add sends them one by one through
                // the same blank, word and length rules as typed text.
                builder.add(transliterate_code_point(code_point));
            }
            // U+0080-U+009F are control characters too: dropped.
        }
    } else {
        for (const char byte : bytes) {
            const auto code = static_cast<std::uint8_t>(byte);
            if (code < 0x80) {
                builder.add_character(byte);
            } else {
                builder.add(transliterate_cp437(code));
            }
        }
    }
    return std::move(builder).finish(utf8);
}

}  // namespace kevorta::speech
