// What the engine will say, checked through READ --print (the text the
// engine is handed) and READ --words (the words of the engine's own text
// analysis), and through the driver into a WAV file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "speech_harness.h"

namespace kevorta::speech::testing {
namespace {

// READ with an option, run in `directory` (the speech directory) when given.
ProgramResult run_read(SpeechSandbox& sandbox, const std::string& option, const std::string& text,
                       const std::string& directory = "") {
    // Each call writes the same input file anew, so calls in one sandbox must follow one another;
    // finish() waits for READ before the next call can replace the text.
    const std::string input = sandbox.scratch() + "/input.txt";
    write_file(input, text);
    if (directory.empty()) {
        return RunningProgram(
                   program_options(speech_program("READ"), {option}, sandbox.environment(), input))
            .finish();
    }
    // In the script "sh" is $0, the directory $1, READ's path $2 and the option $3. Passed as
    // arguments and quoted, they survive blanks and quotes. exec puts READ in the shell's place,
    // so the exit status is READ's own, and a failed cd ends in a failure instead of a run in the
    // wrong directory.
    return RunningProgram(program_options("/bin/sh",
                                          {"-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", directory,
                                           speech_program("READ"), option},
                                          sandbox.environment(), input))
        .finish();
}

// Runs READ without a driver unless a test loads one itself. words() and printed() differ only in
// the option they hand to shown(), which runs READ through run_read() and checks that it gave one
// clean line. GoogleTest builds a new fixture for each test, so changes to the environment or the
// scratch directory do not carry over.
class SpokenWords : public ::testing::Test {
  protected:
    // Lexicon and voice are unset so that a test begins with the defaults and names its own where
    // it needs one. The log goes into the scratch directory, where log() looks for it.
    SpokenWords() {
        sandbox.environment().erase("KEVORTA_LEXICON");
        sandbox.environment().erase("KEVORTA_VOICE");
        sandbox.environment()["KEVORTA_LOG"] = sandbox.scratch() + "/speech.log";
    }

    // The one line READ prints, without its line end; fails the test on error.
    std::string shown(const std::string& option, const std::string& text,
                      const std::string& directory = "") {
        // The checks here are EXPECT and not ASSERT, because ASSERT returns without a value and
        // cannot stand in a function that returns a string. Execution therefore goes on after a
        // failure, and the code below must cope with empty output.
        const ProgramResult result = run_read(sandbox, option, text, directory);
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(result.standard_error, "");
        EXPECT_TRUE(!result.standard_output.empty() && result.standard_output.back() == '\n')
            << result.standard_output;
        std::string line = result.standard_output;
        // Only one line end is taken off, so a second one is still found by the check that
        // follows.
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        EXPECT_EQ(line.find('\n'), std::string::npos)
            << "more than one line: " << result.standard_output;
        return line;
    }
    std::string words(const std::string& text, const std::string& directory = "") {
        return shown("--words", text, directory);
    }
    std::string printed(const std::string& text, const std::string& directory = "") {
        return shown("--print", text, directory);
    }
    std::string log() const {
        // With an error code exists() does not throw; a path that cannot be examined counts as no
        // log, as does a log not yet written.
        std::error_code ignored;
        if (!std::filesystem::exists(sandbox.scratch() + "/speech.log", ignored)) {
            return "";
        }
        return file_bytes_or_empty(sandbox.scratch() + "/speech.log");
    }

    SpeechSandbox sandbox;
};

// One row of the table: `rule` names the behaviour in failure messages, `input` may hold raw
// control bytes.
struct WordsCase {
    const char* rule;
    std::string input;
    std::string words;  // as READ --words prints them
};

// GoogleTest finds this overload by the argument's type, so it must stay in the namespace of
// WordsCase. Without it a failing row would be shown as the bytes of the struct.
void PrintTo(const WordsCase& row, std::ostream* out) {
    *out << row.rule;
}

// The fixture supplies words(), the interface supplies GetParam(); a TEST_P needs both in one
// class.
class EngineWords : public SpokenWords, public ::testing::WithParamInterface<WordsCase> {};

// Each row runs READ twice, first with the default voice and then with festival's, and expects the
// same words. A new row must therefore hold for both engines.
TEST_P(EngineWords, AreTheWordsAListenerShouldHear) {
    const WordsCase& row = GetParam();
    EXPECT_EQ(words(row.input), row.words) << row.rule;
    // Festival reads the same text into the same words as flite.
    sandbox.environment()["KEVORTA_VOICE"] = "slt-hts";
    EXPECT_EQ(words(row.input), row.words) << row.rule << ", festival's voice";
}

// Words come out in lower case and without punctuation. In "|0|000JOHN", removing the "|00" in the
// middle joins "|0" and "0JOHN" to "|00JOHN", a new code that must go too, which leaves JOHN.
// "@X0FRED" loses "@X0F" and keeps RED. The Ctrl-C strings are split after \x03 because a hex
// escape takes in every hex digit after it: unsplit, the 5, C and A of "5CAPTAIN" would become
// part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, EngineWords,
    ::testing::Values(
        WordsCase{"ANSI colour", "\x1b[1;33mJOHN\x1b[0m SMITH", "john smith"},
        WordsCase{"ANSI cursor and OSC title", "\x1b[2J\x1b[1;1H\x1b]0;node 6\aSAM", "sam"},
        WordsCase{"pipe codes", "|14MIDNIGHT RIDER|07", "midnight rider"},
        WordsCase{"pipe codes made by removing one", "|0|000JOHN", "john"},
        WordsCase{"a pipe code is at most 31", "LEVEL|32", "level thirty two"},
        WordsCase{"Synchronet Ctrl-A", "\x01hGHOST\x01n RIDER\x01", "ghost rider"},
        WordsCase{"WWIV Ctrl-C",
                  "\x03"
                  "5CAPTAIN\x03"
                  "0 CRUNCH",
                  "captain crunch"},
        WordsCase{"PCBoard @X", "@X0FRED BARON@X07", "red baron"},
        WordsCase{"upper-case names stay words", "JOHN SMITH", "john smith"},
        WordsCase{"underscore in a handle", "THE_DUDE", "the dude"},
        WordsCase{"dot between letters in a handle", "ACID.BURN", "acid burn"},
        WordsCase{"a digit in a handle", "TANGO2", "tango two"},
        WordsCase{"four digits in a handle", "NEO2000", "neo two thousand"},
        WordsCase{"five digits in a handle", "AGENT86753", "agent eight six seven five three"},
        WordsCase{"digits between letters", "R2D2", "r two d two"},
        WordsCase{"MR with a dot", "MR. BIG", "mister big"},
        WordsCase{"MRS, MS", "MRS ROBINSON AND MS. PACMAN", "missus robinson and miz pacman"},
        WordsCase{"DR, JR, SR", "DR. JONES JR. AND BOB SR", "doctor jones junior and bob senior"},
        WordsCase{"ST, FT, MT", "ST. LOUIS, FT WORTH, MT. HOOD",
                  "saint louis fort worth mount hood"},
        WordsCase{"ST after a street name", "12 MAIN ST", "twelve main street"},
        WordsCase{"state after a city", "AUSTIN, TX", "austin texas"},
        WordsCase{"state that is a word", "PORTLAND, OR IS ON", "portland oregon is on"},
        WordsCase{"province", "VANCOUVER, BC", "vancouver british columbia"},
        WordsCase{"a code not after a city stays a word", "YES OR NO", "yes or no"},
        WordsCase{"lower case is not a code", "TEA, or coffee", "tea or coffee"},
        // A two-digit year is read near the clock, or for a birth in the
        // past: "born" keeps these rows' years for any clock from now to
        // 2079 (the clock itself is injected in the normaliser's tests).
        WordsCase{"MM/DD/YY", "BORN 07/04/80", "born july fourth nineteen eighty"},
        WordsCase{"MM-DD-YY", "BORN 12-21-99", "born december twenty first nineteen ninety nine"},
        WordsCase{"MM/DD/YYYY", "01/15/1995", "january fifteenth nineteen ninety five"},
        WordsCase{"MM-DD-YYYY", "06-01-2026", "june first twenty twenty six"},
        WordsCase{"a year with a zero", "BORN 03/09/05 02/29/2000",
                  "born march ninth two thousand five february twenty ninth two thousand"},
        WordsCase{"HH:MM", "14:05 09:30", "fourteen oh five nine thirty"},
        WordsCase{"on the hour", "10:00", "ten oclock"},
        WordsCase{"HH:MM:SS", "23:59:59", "twenty three fifty nine and fifty nine seconds"},
        WordsCase{"phone with dots", "512.555.1212", "five one two five five five one two one two"},
        WordsCase{"phone with area code in brackets", "(312) 555-0199",
                  "three one two five five five zero one nine nine"},
        WordsCase{"phone with a leading one", "1-800-555-1212",
                  "one eight zero zero five five five one two one two"},
        WordsCase{"local phone", "555-1212", "five five five one two one two"},
        WordsCase{"ordinals", "3RD 21ST 22nd 11TH 100TH 3TH",
                  "third twenty first twenty second eleventh one hundredth third"},
        WordsCase{"number sign", "#1234", "number one thousand two hundred thirty four"},
        WordsCase{"number sign before a token", "CALL # 5", "call number five"},
        WordsCase{"counts", "LEVEL 20, 90 MINUTES", "level twenty ninety minutes"},
        WordsCase{"thousands", "2400 BAUD, 1,234 CALLS",
                  "twenty four hundred baud one thousand two hundred thirty four calls"},
        WordsCase{"leading zeros and long numbers", "007 12345678901",
                  "zero zero seven one two three four five six seven eight nine zero one"},
        WordsCase{"BBS words", "THE SHADOW BBS, ANSI, ASCII, SYSOP",
                  "the shadow b b s ansi ascii sysop"},
        WordsCase{"four digits in a handle as a year", "RAZOR1911, USER1984",
                  "razor nineteen eleven user nineteen eighty four"},
        WordsCase{"thousands and hundreds in a handle as a year",
                  "HAL9000, NEO2000, ACE1900, ZED1005",
                  "hal nine thousand neo two thousand ace nineteen hundred zed ten oh five"},
        WordsCase{"modem speeds in hundreds below ten thousand",
                  "at 2400 baud, 9600 bps, 14400 baud",
                  "at twenty four hundred baud ninety six hundred b p s fourteen thousand four "
                  "hundred baud"},
        WordsCase{"a birth's two-digit year is in the past", "born 07/04/80, birthday 1/2/05",
                  "born july fourth nineteen eighty birthday january second two thousand five"},
        WordsCase{"am and pm after a time", "at 3:45pm, at 14:05",
                  "at three forty five p m at fourteen oh five"},
        WordsCase{"a number sign before thousands", "(#1,337)",
                  "number one thousand three hundred thirty seven"},
        WordsCase{"a decimal with its unit", "28.8k", "twenty eight point eight k"},
        WordsCase{"a state code without a comma", "from AUSTIN TX", "from austin texas"},
        WordsCase{"codes that close no place stay words", "is logging IN, OK then, ME and OR",
                  "is logging in ok then me and or"},
        WordsCase{"digits for letters of a word the engine knows", "SP1DER, L0RD", "spider lord"},
        WordsCase{"digits for letters of no word, and no vowels, spelled", "H4X0R, STRYKR",
                  "h four x zero r s t r y k r"}));

// Holds the exact text with its case, commas and stops, which the words of a WordsCase no longer
// show.
struct PrintCase {
    const char* rule;
    std::string input;
    std::string printed;  // as READ --print prints it
};

// Stands apart from the overload for WordsCase because GoogleTest picks by type; it too names a
// failing row by its rule.
void PrintTo(const PrintCase& row, std::ostream* out) {
    *out << row.rule;
}

class PrintedText : public SpokenWords, public ::testing::WithParamInterface<PrintCase> {};

// Compares character by character, so a change in a pause, such as a comma turned into a
// semicolon, fails here even where the words stay the same.
TEST_P(PrintedText, IsTheTextHandedToTheEngine) {
    const PrintCase& row = GetParam();
    EXPECT_EQ(printed(row.input), row.printed) << row.rule;
}

// Words left as they came keep their case, while expanded ones are in lower case. In "A\r\n
// \r\n\r\nB\r\n" the line ends between A and B make one comma and the last makes none: "A, B". A
// line end after a date gives a comma before BYE but a semicolon before "30 minutes", where a
// number follows the year. "13/45/80" passes unchanged, as there is no month 13 and no day 45.
INSTANTIATE_TEST_SUITE_P(
    Rules, PrintedText,
    ::testing::Values(
        PrintCase{"a line end is a comma", "CALLER JOHN\r\nFROM AUSTIN\r\n",
                  "CALLER JOHN, FROM AUSTIN"},
        PrintCase{"no second pause after a sentence end", "HELLO.\r\nBYE\r\n", "HELLO. BYE"},
        PrintCase{"empty and blank lines add nothing", "A\r\n \r\n\r\nB\r\n", "A, B"},
        PrintCase{"what is left of ||000 is a pipe and 0", "||000 HI", "zero HI"},
        PrintCase{"an e-mail address keeps its @", "sysop@X1F.example.org",
                  "sysop@X1F.example.org"},
        PrintCase{"not a date", "13/45/80", "13/45/80"},
        PrintCase{"a mark after a blank joins its word", "ON NODE 1 .\r\nBYE !",
                  "ON NODE one. BYE!"},
        PrintCase{"the dot of a title at the end stays", "BOB SMITH JR.", "BOB SMITH junior."},
        PrintCase{"a date keeps a pause before its year", "BORN 07/04/80",
                  "BORN july fourth, nineteen eighty"},
        PrintCase{"a date in a sentence has a pause after its year too", "BORN 07/04/80 AT 10:00",
                  "BORN july fourth, nineteen eighty, AT ten o'clock"},
        PrintCase{"a date before a mark or a line end keeps that pause only",
                  "BORN 07/04/80.\r\nSINCE 11-02-1999\r\nBYE",
                  "BORN july fourth, nineteen eighty. SINCE november second, nineteen ninety nine, "
                  "BYE"},
        PrintCase{"a date's year is set off from a number after it",
                  "Expires 12/21/2027\r\n30 minutes left\r\n",
                  "Expires december twenty first, twenty twenty seven; thirty minutes left"},
        PrintCase{"a state code without a comma gets one", "from AUSTIN TX", "from AUSTIN, texas"},
        PrintCase{"nothing to say", "\x1b[0m|07\r\n", ""}));

// Puts the same run of codes before, between and after the words, then checks the printed text for
// leftovers and the spoken words for the exact result.
TEST_F(SpokenWords, ATextFullOfCodesSpeaksNoneOfThem) {
    // The run mixes complete codes with ones that form only when another is removed:
    // "@X@X0000JOHN" loses its inner "@X00", becomes "@X00JOHN", and then loses that as well. The
    // literal is split after \x1b and \x03 where a digit follows, since the digit would otherwise
    // be read as part of the hex escape.
    const std::string codes =
        "\x1b[0;1;33;44m\x1b[2J\x1b[H\x1b]0;BBS title\a\x1b]2;x\x1b\\\x1b(B\x1b"
        "7|00|15|31||000|0|000\x01h\x01n\x01\x01\x03"
        "1\x03"
        "9@X0F@X1e@X7F@X@X0000JOHN@X07 ";
    // The run stands here five times, the last time alone on its line, and each copy leaves "zero
    // john" among the expected words. The escape sequence straight after FROM must vanish without
    // harming the blank that parts it from BOSTON.
    const std::string text =
        codes + "RED " + codes + "BARON" + codes + "\r\nFROM\x1b[K BOSTON" + codes + "\r\n" + codes;
    const std::string line = printed(text);
    // Nothing but printable ASCII may reach the engine. The cast to unsigned char makes a high
    // byte show as 128 to 255 in the message, not as a negative number.
    for (const char character : line) {
        EXPECT_TRUE(character >= ' ' && character <= '~')
            << "byte " << static_cast<int>(static_cast<unsigned char>(character)) << " in " << line;
    }
    // The semicolon is in the list because it separates the numbers in an escape sequence such as
    // "\x1b[0;1;33;44m"; one left over would mean that a sequence was only partly removed.
    for (const char* left : {"[", "]", "@X", "|", ";"}) {
        EXPECT_EQ(line.find(left), std::string::npos) << left << " left in " << line;
    }
    // "||000" is "|" and the code "|00" and "0": the "|0" it leaves is all
    // that a code leaves behind.
    EXPECT_EQ(words(text),
              "zero john red zero john baron zero john from boston zero john zero john");
}

// The second text of each pair is broken into lines with stray blanks, and its line ends must do
// the work of the commas in the first.
TEST_F(SpokenWords, LinesJoinedGiveTheSameWordsAsTheTextWithItsCommas) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Caller JOHN SMITH from AUSTIN, TX is on node 1",
         "Caller  JOHN SMITH  from  AUSTIN\r\nTX  is on node  1 \r\n"},
        {"MR. BIG from FT. WORTH, TX, level 20, 90 minutes",
         " MR. BIG  from  FT. WORTH\r\nTX\r\nlevel  20 \r\n 90  minutes\r\n"},
        {"Last call 12-21-26, at 14:05:33, by THE_DUDE.",
         "Last call  12-21-26 \r\nat  14:05:33 \r\nby  THE_DUDE .\r\n"},
    };
    // The two runs are compared with each other and not with fixed words, so the row with 12-21-26
    // needs no expectation about the century, which depends on the clock.
    for (const auto& [with_commas, door_form] : pairs) {
        EXPECT_EQ(words(door_form), words(with_commas)) << with_commas;
    }
}

// Printed text fed back to READ must come out unchanged. Each row is first held against its
// expected text, so that a stable but wrong result fails too.
TEST_F(SpokenWords, WhatIsPrintedIsPrintedTheSameWhenReadAgain) {
    // A mark inside a handle stays with the word before it: said alone, it
    // was a word of its own the next time ("ten : thirty").
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Call at 10:30pm", "Call at ten thirty p m"},
        {"Call at 10:30pn", "Call at ten: thirty pn"},
        {"R2-D2 is on", "R two- D two is on"},
        {"\x1b[1;33mJOHN\x1b[0m from |14Springfield|07 at 9:15am",
         "JOHN from Springfield at nine fifteen a m"},
    };
    // "10:30pm" is read as a time, while "10:30pn" is not: its numbers are read one by one and the
    // colon stays with "ten", giving "ten: thirty pn".
    for (const auto& [text, printed] : rows) {
        const std::string once = shown("--print", text + "\r\n");
        EXPECT_EQ(once, printed) << text;
        // shown() has taken the line end off, so it is added again to give the second run the same
        // form of input as the first.
        EXPECT_EQ(shown("--print", once + "\r\n"), once) << text;
    }
}

// No driver runs here: each call to words() starts a new READ, which has to pick up the lexicon as
// it is at that moment.
TEST_F(SpokenWords, TheLexiconRespellsWordsAndAnEditTakesEffect) {
    const std::string lexicon = sandbox.scratch() + "/respell.txt";
    // The file holds a comment line, an entry in capitals and one in small letters, so both
    // directions of the comparison without case are covered. Its mode is then set to 0600, because
    // a lexicon that others may write is ignored and the umask could otherwise decide the outcome.
    write_file(lexicon, "# the board's own words\nXANTH = zanth\nthe_dude = the dood\n");
    ::chmod(lexicon.c_str(), 0600);
    sandbox.environment()["KEVORTA_LEXICON"] = lexicon;
    // THE_DUDE has to match as a whole, underscore included; split first into "the" and "dude" it
    // would miss its entry and not become "the dood".
    EXPECT_EQ(words("XANTH CALLS THE_DUDE"), "zanth calls the dood");
    EXPECT_EQ(words("xanth"), "zanth") << "compared without regard to case";

    // The new file has no entry for the_dude, so "the dude" must come back: an edit replaces the
    // earlier entries and does not add to them.
    write_file(lexicon, "XANTH = zanthia\n");
    EXPECT_EQ(words("XANTH CALLS THE_DUDE"), "zanthia calls the dude");
}

// The fixture has unset KEVORTA_LEXICON, so READ must find LEXICON.TXT by the directory it runs
// in, which run_read() sets with cd.
TEST_F(SpokenWords, TheLexiconIsFoundInTheSpeechDirectory) {
    const std::string directory = sandbox.scratch() + "/speech";
    std::filesystem::create_directory(directory);
    // The mode set below is 0644: others may read the file but not write it, and that is enough
    // for it to be used.
    write_file(directory + "/LEXICON.TXT", "HANNIBAL = hanni bal\n");
    ::chmod((directory + "/LEXICON.TXT").c_str(), 0644);
    EXPECT_EQ(words("HANNIBAL", directory), "hanni bal");
    EXPECT_EQ(printed("HANNIBAL", directory), "hanni bal");
    // With no directory given READ runs in the test's own working directory, so this check needs
    // that place to hold no LEXICON.TXT.
    EXPECT_EQ(words("HANNIBAL"), "hannibal") << "elsewhere there is no lexicon";
}

// One bad line must not cost the rest of the file: four lines are unusable and the fifth still has
// to work.
TEST_F(SpokenWords, ABadLexiconLineIsIgnoredAndLogged) {
    const std::string lexicon = sandbox.scratch() + "/LEXICON.TXT";
    write_file(lexicon, "XANTH zanth\nBAD = <speak>\n= nothing\nLONG = " + std::string(40, 'o') +
                            "\nNEO = knee oh\n");
    ::chmod(lexicon.c_str(), 0600);
    sandbox.environment()["KEVORTA_LEXICON"] = lexicon;
    EXPECT_EQ(words("XANTH NEO"), "xanth knee oh");
    const std::string logged = log();
    for (const char* line :
         {"line 1 ignored", "line 2 ignored", "line 3 ignored", "line 4 ignored"}) {
        EXPECT_NE(logged.find(line), std::string::npos) << line << " not in:\n" << logged;
    }
    EXPECT_EQ(logged.find("line 5"), std::string::npos) << logged;
    EXPECT_EQ(words("LONG"), "long");
}

// In each case READ must still answer with the plain word and exit with 0, which words() checks
// through shown(); a lexicon that cannot be used is no error for the caller.
TEST_F(SpokenWords, ALexiconOthersCanWriteOrThatIsNoFileIsIgnored) {
    const std::string lexicon = sandbox.scratch() + "/LEXICON.TXT";
    sandbox.environment()["KEVORTA_LEXICON"] = lexicon;
    struct Row {
        const char* rule;
        mode_t mode;
    };
    // 0620 gives the group the write bit and 0606 gives it to everyone else. The owner can read
    // the file in both cases, so only the foreign write permission can be the reason for ignoring
    // it.
    for (const Row row : {Row{"group may write it", 0620}, Row{"anyone may write it", 0606}}) {
        write_file(lexicon, "XANTH = zanth\n");
        ASSERT_EQ(::chmod(lexicon.c_str(), row.mode), 0);
        EXPECT_EQ(words("XANTH"), "xanth") << row.rule;
        // Each row starts with a new file, and after the last row the name is free for mkfifo,
        // which fails if it exists.
        std::filesystem::remove(lexicon);
    }
    EXPECT_NE(log().find("others may write it"), std::string::npos) << log();

    // A FIFO in its place: opened without blocking, so READ still answers.
    ASSERT_EQ(::mkfifo(lexicon.c_str(), 0600), 0);
    EXPECT_EQ(words("XANTH"), "xanth");
    EXPECT_NE(log().find("not a regular file"), std::string::npos) << log();
    // The FIFO has to go before a directory can take its name.
    std::filesystem::remove(lexicon);

    std::filesystem::create_directory(lexicon);
    EXPECT_EQ(words("XANTH"), "xanth");
}

// Only root may give a file away, hence the skip for other users.
TEST_F(SpokenWords, ALexiconOfAnotherUserIsIgnored) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the lexicon to another user";
    }
    const std::string lexicon = sandbox.scratch() + "/LEXICON.TXT";
    write_file(lexicon, "XANTH = zanth\n");
    // 0644 keeps the mode acceptable, so the owner is all that is wrong with this lexicon.
    ASSERT_EQ(::chmod(lexicon.c_str(), 0644), 0);
    ASSERT_EQ(::chown(lexicon.c_str(), 65534, 65534), 0);
    sandbox.environment()["KEVORTA_LEXICON"] = lexicon;
    EXPECT_EQ(words("XANTH"), "xanth");
    EXPECT_NE(log().find("not owned by this user"), std::string::npos) << log();
}

// Speaks the same word before and after the lexicon is written, with one driver throughout, so the
// edit has to take effect without a reload.
TEST_F(SpokenWords, TheDriverSpeaksWithTheLexiconOfItsSpeechDirectory) {
    const std::string lexicon = sandbox.scratch() + "/LEXICON.TXT";
    // Must be set before SBTALKER runs: a process gets its environment when it starts, and later
    // changes in the sandbox would not reach the resident driver.
    sandbox.environment()["KEVORTA_LEXICON"] = lexicon;
    ASSERT_EQ(sandbox.sbtalker().exit_status, 0);
    // The lexicon file does not exist yet, so this READ also shows that a missing one is no
    // failure.
    ASSERT_EQ(sandbox.read("XANTH\r\n").exit_status, 0);
    write_file(lexicon, "XANTH = one two three four five six seven eight nine ten\n");
    ::chmod(lexicon.c_str(), 0600);
    ASSERT_EQ(sandbox.read("XANTH\r\n").exit_status, 0);
    const std::vector<std::string> files = sandbox.wav_files();
    ASSERT_EQ(files.size(), 2u);
    // The order matters: files[0] must be the word as it stands and files[1] the respelled one.
    const std::optional<Wave> plain = read_wav(files[0]);
    const std::optional<Wave> respelled = read_wav(files[1]);
    ASSERT_TRUE(plain && respelled);
    EXPECT_GT(respelled->samples.size(), 2 * plain->samples.size())
        << "ten words take far longer than one: the edit reached the driver";

    // READ succeeds although nothing is left to say, and the count of WAV files stays at two, so
    // not even an empty file may be written.
    const ProgramResult codes = sandbox.read("\x1b[1;33m|07\x01n\r\n");
    EXPECT_EQ(codes.exit_status, 0) << codes.standard_error;
    EXPECT_EQ(sandbox.wav_files().size(), 2u) << "a text of codes only says nothing";
    EXPECT_EQ(sandbox.remove().exit_status, 0);
}

}  // namespace
}  // namespace kevorta::speech::testing
