/*
 * Checks how text becomes speech in three stages: normalise_for_speech spells out numbers, dates
 * and codes as words, cut_into_pieces divides the result into utterances, and prepare_for_speech
 * does both for one whole read and caps what is said. The normaliser is given its year and its
 * word lookup through a context, so those tests do not depend on the day they run. Most cases are
 * tables whose first text names the rule and labels a failure. The cutting and capping tests check
 * properties of the output against the published limits, so they hold when a limit is changed
 * within reason.
 */
#include "speech/text/announcement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/text/engine_lexicon.h"
#include "speech/text/normaliser.h"

namespace kevorta::speech {
namespace {

using Pieces = std::vector<std::string>;

// Pairs a fixed year with the engine's real word list; tests that need another word list build the
// context themselves.
NormaliserContext in_the_year(int year) {
    return NormaliserContext{year, engine_lexicon_has};
}

// The examples live beside the rules and are run here, so they cannot drift from the code. Each
// goes through the whole of normalise_for_speech, so it must also hold with the other rules at
// work.
TEST(NormaliserRules, EachRuleDoesWhatItsExamplesSay) {
    for (const NormaliserRule& rule : normaliser_rules()) {
        ASSERT_FALSE(rule.examples.empty()) << rule.name;
        for (const auto& [input, output] : rule.examples) {
            EXPECT_EQ(normalise_for_speech(input, "", in_the_year(rule_examples_year)).text, output)
                << rule.name;
        }
    }
}

// Names, numbers and dates as an announcer reads them, the clock in 2026.
TEST(NormaliserRules, SayWhatAnAnnouncerSays) {
    struct Row {
        const char* rule;
        const char* input;
        const char* said;
    };
    // Near misses stand beside the hits: TX closes a place and becomes texas, while IN, OK, ME and
    // OR stay words. SP1DER becomes a known word, but H4X0R does not and is spelled with its
    // digits as numbers.
    const std::vector<Row> rows = {
        {"four digits in a handle are said as a year is", "RAZOR1911, USER1984",
         "RAZOR nineteen eleven, USER nineteen eighty four"},
        {"thousands and hundreds in a handle as a year too", "HAL9000, NEO2000, ACE1900, ZED1005",
         "HAL nine thousand, NEO two thousand, ACE nineteen hundred, ZED ten oh five"},
        {"a modem speed in hundreds below ten thousand", "at 2400 baud, 9600 bps, 14400 baud",
         "at twenty four hundred baud, ninety six hundred bps, fourteen thousand four hundred "
         "baud"},
        {"a two-digit year is the one nearest the clock's", "last on 12/21/26",
         "last on december twenty first, twenty twenty six"},
        {"after born or birthday a two-digit year is in the past", "born 07/04/80, birthday 1/2/05",
         "born july fourth, nineteen eighty, birthday january second, two thousand five"},
        {"the year is set off from a number after it", "Expires 12/21/27, 30 minutes left",
         "Expires december twenty first, twenty twenty seven; thirty minutes left"},
        {"a time has no colon, am and pm are letters", "at 3:45pm, at 14:05",
         "at three forty five p m, at fourteen oh five"},
        {"a number sign before thousands", "(#1,337)",
         "(number one thousand three hundred thirty seven)"},
        {"a decimal with its unit", "28.8k", "twenty eight point eight k"},
        {"a state code closes a place without a comma", "from AUSTIN TX", "from AUSTIN, texas"},
        {"codes that are words stay words where they close no place",
         "is logging IN, OK then, ME and OR", "is logging IN, OK then, ME and OR"},
        {"digits for letters where the engine knows the word", "SP1DER, L0RD", "SPIDER, LORD"},
        {"digits for letters that make no word, and no vowel but y, are spelled", "H4X0R, STRYKR",
         "H four X zero R, S T R Y K R"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(normalise_for_speech(row.input, "", in_the_year(2026)).text, row.said)
            << row.rule;
    }
}

// The nearest century wins, and a tie goes to the past. In 2026 both 1976 and 2076 are 50 years
// off, so 76 is 1976; in 2027 they are 51 and 49 off, so it is 2076. After "born" a future year is
// ruled out: 26 is 2126 for a clock in 2090, but a birth in 2026.
TEST(NormaliserRules, ATwoDigitYearFollowsTheClock) {
    struct Row {
        int year;
        const char* input;
        const char* said;
    };
    const std::vector<Row> rows = {
        {2026, "on 12/21/76",
         "on december twenty first, nineteen seventy six"},  // as near: the past
        {2027, "on 12/21/76", "on december twenty first, twenty seventy six"},
        {1999, "on 01/02/03", "on january second, two thousand three"},
        {2090, "last on 12/21/26", "last on december twenty first, twenty one twenty six"},
        {2090, "born 12/21/26", "born december twenty first, twenty twenty six"},
        {2025, "born 12/21/26", "born december twenty first, nineteen twenty six"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(normalise_for_speech(row.input, "", in_the_year(row.year)).text, row.said)
            << row.input << " in " << row.year;
    }
}

TEST(NormaliserRules, DigitsAreLettersOnlyForAWordTheEngineKnows) {
    // A list of one word shows that the lookup decides: H4X0R is now read as a word, and SP1DER,
    // known to the real list, falls apart at its digit.
    NormaliserContext knows_haxor{2026, [](std::string_view word) { return word == "HAXOR"; }};
    EXPECT_EQ(normalise_for_speech("H4X0R SP1DER", "", knows_haxor).text, "HAXOR SP one DER");
    // An empty lookup function is allowed and means that no word is known.
    const NormaliserContext knows_nothing{2026, {}};
    EXPECT_EQ(normalise_for_speech("SP1DER", "", knows_nothing).text, "SP one DER");
    // The lookup takes either case. These two lines also pin the words on which the SP1DER, L0RD,
    // H4X0R and STRYKR rows rest.
    EXPECT_TRUE(engine_lexicon_has("spider") && engine_lexicon_has("LORD"));
    EXPECT_FALSE(engine_lexicon_has("haxor") || engine_lexicon_has("strykr"));
}

TEST(CutIntoPieces, CutsAtSentenceEndsOnly) {
    struct Row {
        const char* rule;
        std::string text;
        Pieces pieces;
    };
    const std::vector<Row> rows = {
        {"one sentence", "Caller john, from austin, texas", {"Caller john, from austin, texas"}},
        {"sentence ends",
         "Hello. Is it you? Yes! Go; now.",
         {"Hello.", "Is it you?", "Yes!", "Go;", "now."}},
        {"an initial is no sentence end", "J. R. EWING is on. Bye", {"J. R. EWING is on.", "Bye"}},
        {"a dot inside a word is none",
         "Call 3.5 or www.example.org now",
         {"Call 3.5 or www.example.org now"}},
        {"marks alone say nothing", "Hi. . . !", {"Hi."}},
        {"nothing", "", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(cut_into_pieces(row.text), row.pieces) << row.rule;
    }
}

TEST(CutIntoPieces, ALongSentenceIsCutAtACommaThenABlankAndNothingIsLost) {
    std::string text;
    // A comma follows every fifteenth word, so the first sentence runs to over 400 characters with
    // commas to cut at. The other input has 360 characters and no comma or full stop, which leaves
    // only its blanks.
    for (int index = 0; index < 60; ++index) {
        text += "word" + std::to_string(index) + (index % 15 == 14 ? ", " : " ");
    }
    text += "end. A second sentence";
    std::string long_word_text(30, 'x');
    for (int index = 0; index < 30; ++index) {
        long_word_text += " abcdefghij";
    }
    for (const std::string& input : {text, long_word_text}) {
        const Pieces pieces = cut_into_pieces(input);
        ASSERT_GT(pieces.size(), 1u);
        std::string joined;
        for (const std::string& piece : pieces) {
            EXPECT_LE(piece.size(), max_utterance_characters);
            EXPECT_FALSE(piece.empty());
            EXPECT_NE(piece.front(), ' ');
            EXPECT_NE(piece.back(), ' ');
            // A cut may drop only the blank it falls on, so joining the pieces with single blanks
            // must give the input back.
            joined += (joined.empty() ? "" : " ") + piece;
        }
        EXPECT_EQ(joined, input) << "the pieces are the text, in order";
    }
    const Pieces pieces = cut_into_pieces(text);
    EXPECT_EQ(pieces[0].back(), ',') << "cut at a comma before a blank: " << pieces[0];
    EXPECT_EQ(pieces.back(), "A second sentence");
}

TEST(PrepareForSpeech, OneReadIsOneAnnouncementCutIntoSentences) {
    // The line break between AUSTIN and TX counts as a blank, so the state code is still found.
    // Runs of blanks shrink to one, and the blank before the full stop goes.
    const CleanedText prepared = prepare_for_speech(
        "Caller  JOHN SMITH  from  AUSTIN\r\nTX  is on node  1 .\r\nWelcome\r\n", "");
    EXPECT_EQ(prepared.utterances,
              (Pieces{"Caller JOHN SMITH from AUSTIN, texas is on node one.", "Welcome"}));
    EXPECT_FALSE(prepared.truncated);
}

TEST(PrepareForSpeech, WhatIsSaidIsCappedNotOnlyWhatIsWritten) {
    // Each number is 8 characters with its blank but 70 when said, so 1000 written characters grow
    // to 8750 spoken ones. A cap on the written text alone would miss that.
    std::string digits;
    while (digits.size() < 1000) {
        digits += "1234567 ";
    }
    const CleanedText prepared = prepare_for_speech(digits, "");
    EXPECT_TRUE(prepared.truncated);
    std::string said;
    for (const std::string& piece : prepared.utterances) {
        said += (said.empty() ? "" : " ") + piece;
    }
    EXPECT_LE(said.size(), max_spoken_characters);
    EXPECT_GT(said.size(), max_spoken_characters - 100) << "the cap, not far less, is spoken";
    // Whole words of the text as it would be said, from its start.
    std::string whole;
    // Twice the cap, so that the index said.size() below stays inside the string.
    while (whole.size() < 2 * max_spoken_characters) {
        whole += "one million two hundred thirty four thousand five hundred sixty seven ";
    }
    EXPECT_EQ(whole.rfind(said, 0), 0u) << said;
    EXPECT_EQ(whole[said.size()], ' ') << "no word is cut: " << said;
    EXPECT_FALSE(prepare_for_speech("Caller 12/21/26 at 14:05", "").truncated);
}

}  // namespace
}  // namespace kevorta::speech
