/*
 * Checks how clean_text turns raw bytes into a list of utterances in printable ASCII. A table
 * pairs inputs with the exact utterances wanted, covering CP437, UTF-8, control bytes, blanks and
 * line breaks. A second test pins down when looks_like_utf8 accepts a text, since the same byte
 * gives different letters in the two encodings. The bounds tests build long inputs in code and
 * check limits and invariants instead of fixed output.
 */
#include "speech/text/text_cleaning.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kevorta::speech {
namespace {

using Utterances = std::vector<std::string>;

struct CleaningCase {
    const char* rule;
    std::string input;
    Utterances expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CleaningCase; without it a failure would show the row as raw bytes.
void PrintTo(const CleaningCase& row, std::ostream* out) {
    *out << row.rule;
}

class CleaningTable : public ::testing::TestWithParam<CleaningCase> {};

TEST_P(CleaningTable, SpeaksOnlyPlainAscii) {
    const CleaningCase& row = GetParam();
    EXPECT_EQ(clean_text(row.input).utterances, row.expected) << row.rule;
}

// Some literals are broken in two because a hex escape swallows every hex digit after it: "\xE1"
// followed directly by "e" would be read as one escape. The NUL case passes its length, 6, because
// construction from a bare literal would stop at "Al".
INSTANTIATE_TEST_SUITE_P(
    Rules, CleaningTable,
    ::testing::Values(
        CleaningCase{"plain text passes unchanged", "Hello there.", {"Hello there."}},
        CleaningCase{
            "CP437 umlauts become base letters", "M\x9ALLER aus K\x94ln", {"MULLER aus Koln"}},
        CleaningCase{"CP437 sharp s and accents",
                     "Stra\xE1"
                     "e, caf\x82, Fran\x87ois",
                     {"Strasse, cafe, Francois"}},
        CleaningCase{"UTF-8 umlauts become base letters",
                     "M\xC3\x9CLLER aus K\xC3\xB6ln",
                     {"MULLER aus Koln"}},
        CleaningCase{"UTF-8 sharp s, Latin Extended-A, Cyrillic",
                     "Stra\xC3\x9F"
                     "e \xC5\x81\xC3\xB3\xC5\xBA \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD",
                     {"Strasse Loz Ivan"}},
        CleaningCase{"a decomposed umlaut keeps its base letter",
                     "U\xCC\x88"
                     "ber",
                     {"Uber"}},
        CleaningCase{"CP437 line art is a blank, not glue",
                     "A\xC4\xC4\xC4"
                     "B",
                     {"A B"}},
        CleaningCase{"control bytes are dropped",
                     "Bo\x01\x02"
                     "b\x07\x1b[31m",
                     {"Bob[31m"}},
        CleaningCase{"NUL bytes are dropped", std::string("Al\0ice", 6), {"Alice"}},
        CleaningCase{"runs of blanks and tabs are one pause", "  a \t\t  b   ", {"a b"}},
        CleaningCase{"each line is its own utterance",
                     "First line\r\nSecond line\n\n\nThird",
                     {"First line", "Second line", "Third"}},
        CleaningCase{
            "a line with nothing to say is left out", "Hi\n--- ... ---\n!!\nBye", {"Hi", "Bye"}},
        CleaningCase{"markup is text like any other",
                     "<speak>Hi <break time=\"9s\"/></speak>",
                     {"<speak>Hi <break time=\"9s\"/></speak>"}},
        CleaningCase{"an empty text says nothing", "", {}},
        CleaningCase{"UTF-8 byte order mark is dropped", "\xEF\xBB\xBFHi", {"Hi"}}),
    [](const ::testing::TestParamInfo<CleaningCase>& row) {
        // Test names may not hold the blanks and punctuation found in the rules, so the index is
        // used. Inserting a row renumbers those after it.
        return "case" + std::to_string(row.index);
    });

TEST(CleaningEncoding, Utf8OnlyWhenValidWithMultiByteSequences) {
    struct Row {
        const char* rule;
        std::string input;
        bool utf8;
    };
    // Pure ASCII counts as false, so true needs at least one multi-byte sequence. The overlong
    // pair C0 AF would decode to 2F, a plain slash, ED A0 80 would give the surrogate D800, and E2
    // 82 lacks the third byte its lead announces.
    const Row rows[] = {
        {"ASCII is read the same either way", "Plain", false},
        {"a valid two-byte sequence", "M\xC3\xBCller", true},
        {"a lone CP437 byte is no UTF-8", "M\x81ller", false},
        {"CP437 that happens to start a sequence", "\xC3(", false},
        {"an overlong encoding is not UTF-8", "\xC0\xAF", false},
        {"an encoded surrogate is not UTF-8", "\xED\xA0\x80", false},
        {"a sequence cut off at the end", "ok \xE2\x82", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(looks_like_utf8(row.input), row.utf8) << row.rule;
    }
    // The same bytes mean different letters in the two encodings: 0x81 in CP437 is ü.
    EXPECT_EQ(clean_text("M\x81ller").utterances, Utterances{"Muller"});
}

TEST(CleaningBounds, OverlongWordsAreSplit) {
    const CleanedText cleaned = clean_text(std::string(100, 'x'));
    ASSERT_EQ(cleaned.utterances.size(), 1u);
    // 100 letters give three pieces of 32 and a rest of 4. Joined by blanks they remain one
    // utterance, and since no letter is lost, truncated stays false.
    const std::string expected = std::string(32, 'x') + ' ' + std::string(32, 'x') + ' ' +
                                 std::string(32, 'x') + ' ' + std::string(4, 'x');
    EXPECT_EQ(cleaned.utterances[0], expected);
    EXPECT_FALSE(cleaned.truncated);
}

TEST(CleaningBounds, LongLinesSplitAtSentenceEndsWithinTheLimit) {
    std::string line;
    // Each sentence is 20 characters with its blank, and the loop runs until the line is at least
    // twice the limit, so one utterance cannot hold it.
    while (line.size() < 2 * max_utterance_characters) {
        line += "This is a sentence. ";
    }
    const CleanedText cleaned = clean_text(line);
    ASSERT_GE(cleaned.utterances.size(), 2u);
    std::string joined;
    for (const std::string& utterance : cleaned.utterances) {
        EXPECT_LE(utterance.size(), max_utterance_characters);
        EXPECT_EQ(utterance.back(), '.') << "cut inside a sentence: " << utterance;
        // Puts back the blank given up at each split. The input also ends in a blank, so the last
        // utterance matches too.
        joined += utterance + ' ';
    }
    EXPECT_EQ(joined, line) << "nothing lost or added by splitting";
}

TEST(CleaningBounds, HostileTextIsCappedAtTheDocumentedSize) {
    std::string hostile;
    for (int index = 0; index < 50000; ++index) {
        hostile += "'s";
    }
    const CleanedText cleaned = clean_text(hostile);
    EXPECT_TRUE(cleaned.truncated);
    std::size_t total = 0;
    for (const std::string& utterance : cleaned.utterances) {
        // The extra one stands for a separator after each utterance. The last has none to pay for,
        // hence the + 1 in the upper bound below.
        total += utterance.size() + 1;
        EXPECT_LE(utterance.size(), max_utterance_characters);
        for (const char character : utterance) {
            ASSERT_TRUE(character >= 0x20 && character <= 0x7E);
        }
    }
    EXPECT_LE(total, max_spoken_characters + 1);
    // The cap must also be nearly used up: the result may fall short by about one longest word and
    // its blank, not more.
    EXPECT_GT(total, max_spoken_characters - max_word_characters - 2);

    // One blank at index 10 leaves a word of 10 letters and a run of 2989, so the cut falls inside
    // the long run.
    const CleanedText words = clean_text(std::string(3000, 'a').replace(10, 1, " "));
    EXPECT_TRUE(words.truncated);
    for (const std::string& utterance : words.utterances) {
        // The cut drops the word it falls into rather than speaking half of it.
        EXPECT_NE(utterance.back(), ' ');
    }
}

TEST(CleaningBounds, EveryByteValueCleansToPrintableAscii) {
    std::string all;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end. The 'a' after each byte keeps lead bytes from forming valid UTF-8 sequences.
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
        all += 'a';
    }
    for (const std::string& utterance : clean_text(all).utterances) {
        for (const char character : utterance) {
            // Printed as a number, since a character that fails here may not be readable.
            EXPECT_TRUE(character >= 0x20 && character <= 0x7E) << static_cast<int>(character);
        }
        // An 'a' stands between any two tested bytes, so a double blank could come only from the
        // replacement of a single byte.
        EXPECT_EQ(utterance.find("  "), std::string::npos);
    }
}

}  // namespace
}  // namespace kevorta::speech
