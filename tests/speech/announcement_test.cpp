#include "speech/text/announcement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/text/normaliser.h"

namespace kevorta::speech {
namespace {

using Pieces = std::vector<std::string>;

TEST(NormaliserRules, EachRuleDoesWhatItsExamplesSay) {
    for (const NormaliserRule& rule : normaliser_rules()) {
        ASSERT_FALSE(rule.examples.empty()) << rule.name;
        for (const auto& [input, output] : rule.examples) {
            EXPECT_EQ(normalise_for_speech(input, "").text, output) << rule.name;
        }
    }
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
            joined += (joined.empty() ? "" : " ") + piece;
        }
        EXPECT_EQ(joined, input) << "the pieces are the text, in order";
    }
    const Pieces pieces = cut_into_pieces(text);
    EXPECT_EQ(pieces[0].back(), ',') << "cut at a comma before a blank: " << pieces[0];
    EXPECT_EQ(pieces.back(), "A second sentence");
}

TEST(PrepareForSpeech, OneReadIsOneAnnouncementCutIntoSentences) {
    const CleanedText prepared = prepare_for_speech(
        "Caller  JOHN SMITH  from  AUSTIN\r\nTX  is on node  1 .\r\nWelcome\r\n", "");
    EXPECT_EQ(prepared.utterances,
              (Pieces{"Caller JOHN SMITH from AUSTIN, texas is on node one.", "Welcome"}));
    EXPECT_FALSE(prepared.truncated);
}

TEST(PrepareForSpeech, WhatIsSaidIsCappedNotOnlyWhatIsWritten) {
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
    while (whole.size() < 2 * max_spoken_characters) {
        whole += "one million two hundred thirty four thousand five hundred sixty seven ";
    }
    EXPECT_EQ(whole.rfind(said, 0), 0u) << said;
    EXPECT_EQ(whole[said.size()], ' ') << "no word is cut: " << said;
    EXPECT_FALSE(prepare_for_speech("Caller 12/21/26 at 14:05", "").truncated);
}

}  // namespace
}  // namespace kevorta::speech
