// ke-vorta-setup on a real pseudo-terminal, read by a terminal emulator:
// what the sysop sees, the keys the sysop types, and the bytes of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/setup/setup_screen.h"
#include "tests/support/program_run.h"
#include "tests/support/screen_dump.h"
#include "tests/support/terminal_expectations.h"
#include "tests/support/terminal_harness.h"

namespace kevorta::testing {
namespace {

namespace fs = std::filesystem;

// How the local console is chosen: by default, or named.
enum class ConsoleSetting { unset, dev_tty };

void PrintTo(ConsoleSetting setting, std::ostream* out) {
    *out << (setting == ConsoleSetting::unset ? "KEVORTA_CONSOLE unset"
                                              : "KEVORTA_CONSOLE=/dev/tty");
}

TerminalOptions setup_on_terminal(const fs::path& node, ConsoleSetting setting) {
    TerminalOptions options;
    options.arguments = {built_program("ke-vorta-setup").string()};
    options.working_directory = node;
    options.unset_environment = {"NO_COLOR", "KEVORTA_SCREEN_DUMP"};
    if (setting == ConsoleSetting::dev_tty) {
        options.environment = {{"KEVORTA_CONSOLE", "/dev/tty"}};
    } else {
        options.unset_environment.push_back("KEVORTA_CONSOLE");
    }
    return options;
}

// Row `row` holds `text` in PC colour `colour` on black, blanks after it.
void expect_row(const TerminalSession& terminal, int row, const std::string& text, int colour) {
    EXPECT_EQ(terminal.row_text(row), padded(text)) << "row " << row;
    expect_row_colour(terminal, row, text.size(), colour, false);
}

void expect_opening_screen(const TerminalSession& terminal) {
    const auto rows = opening_screen();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        expect_row(terminal, static_cast<int>(index + 1), rows[index].text, rows[index].colour);
    }
}

// True once `row` shows `text` and the cursor waits, visible, right after it.
bool waits_after(const TerminalSession& terminal, int row, const std::string& text) {
    const TerminalCursor cursor = terminal.cursor();
    return terminal.row_text(row) == padded(text) && cursor.visible && cursor.row == row &&
           cursor.column == static_cast<int>(text.size()) + 1;
}

class SetupScreen : public ::testing::TestWithParam<ConsoleSetting> {};

TEST_P(SetupScreen, ShowsTitleQuestionsAndGoodbyeAndWritesTheDefaults) {
    TemporaryDirectory scratch;
    const fs::path node = scratch.path() / "node";
    fs::create_directory(node);
    const fs::path file = node / "KE-VORTA.CFG";
    TerminalOptions options = setup_on_terminal(node, GetParam());
    options.standard_output = scratch.path() / "standard-output.txt";
    TerminalSession terminal(options);

    const std::string first(first_prompt);
    ASSERT_TRUE(terminal.wait_until([&] { return waits_after(terminal, 12, first); }))
        << terminal.screen_text();
    expect_opening_screen(terminal);
    expect_row(terminal, 12, first, white);
    // While the questions wait only an empty temporary beside it exists; the
    // file itself comes when it is whole.
    EXPECT_FALSE(fs::exists(file));
    const auto only_entry = [&node] {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(node)) {
            entries.push_back(entry.path());
        }
        return entries.size() == 1 ? entries.front() : fs::path();
    };
    const fs::path temporary = only_entry();
    ASSERT_FALSE(temporary.empty());
    EXPECT_TRUE(temporary.filename().string().starts_with(".KE-VORTA.CFG-")) << temporary;
    EXPECT_EQ(fs::file_size(temporary), 0u);

    terminal.send("\r");
    const std::string second(second_prompt);
    ASSERT_TRUE(terminal.wait_until([&] { return waits_after(terminal, 13, second); }))
        << terminal.screen_text();
    expect_row(terminal, 12, first, white);
    expect_row(terminal, 13, second, white);
    EXPECT_FALSE(fs::exists(file));

    terminal.send("\r");
    ASSERT_TRUE(terminal.wait_for_exit()) << terminal.screen_text();
    EXPECT_EQ(terminal.exit_status(), 0);
    EXPECT_EQ(file_bytes(file), default_file);
    EXPECT_EQ(file_bytes(file).size(), 32u);
    EXPECT_EQ(only_entry(), file);  // the temporary became the file

    // Only the goodbye line is left, light grey on the top row, on a screen
    // cleared in white on black.
    expect_row(terminal, 1, std::string(goodbye_line), light_grey);
    for (int row = 2; row <= 25; ++row) {
        EXPECT_EQ(terminal.row_text(row), padded("")) << "row " << row;
        EXPECT_EQ(terminal.cell(row, 1).background, 0) << "row " << row;
    }
    EXPECT_EQ(terminal.cursor().row, 2);
    EXPECT_EQ(terminal.cursor().column, 1);
    // Everything went to the terminal, nothing to standard output.
    EXPECT_EQ(file_bytes(options.standard_output), "");
}

INSTANTIATE_TEST_SUITE_P(Console, SetupScreen,
                         ::testing::Values(ConsoleSetting::unset, ConsoleSetting::dev_tty),
                         [](const auto& row) {
                             return row.param == ConsoleSetting::unset ? "ByDefault" : "DevTty";
                         });

// Keys typed at one prompt. Each step is sent once the previous one shows on
// the screen, so a lone Esc is never taken for the start of a key sequence.
struct Keys {
    std::string bytes;
    // The answer as the screen shows it once the step has been taken.
    std::string shown;
};

struct TypedCase {
    const char* name;
    std::vector<Keys> first;
    std::vector<Keys> second;
    std::string file_bytes;
};

void PrintTo(const TypedCase& c, std::ostream* out) {
    *out << c.name;
}

std::string letters(std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count; ++index) {
        result += static_cast<char>('A' + index % 26);
    }
    return result;
}

const TypedCase typed_cases[] = {
    {"EnterAtBothPrompts", {}, {}, std::string(default_file)},
    {"BlanksOnlyTakeTheDefaults", {{"   ", "   "}}, {{" ", " "}}, std::string(default_file)},
    {"UnquotedAnswerEndsAtItsComma",
     {{"D:\\TALK,OLD", "D:\\TALK,OLD"}},
     {},
     "D:\\TALK\r\nC:\\RA\\NODE1\r\n"},
    {"QuotesKeepTheCommaAndAreNotWritten",
     {{"\"D:\\MY,DIR\"", "\"D:\\MY,DIR\""}},
     {{"/srv/bbs/node2", "/srv/bbs/node2"}},
     "D:\\MY,DIR\r\n/srv/bbs/node2\r\n"},
    {"TwoQuotesAreEmptyAndTakeTheDefault",
     {{"\"\"", "\"\""}},
     {{"\"\"", "\"\""}},
     std::string(default_file)},
    {"BlanksAroundAPath",
     {{"  d:\\Speech\\   ", "  d:\\Speech\\   "}},
     {{"C:\\RA\\NODE1 ", "C:\\RA\\NODE1 "}},
     "d:\\Speech\\   \r\nC:\\RA\\NODE1 \r\n"},
    {"TheLineHoldsAtMost255Characters",
     {{letters(300), letters(255)}},
     {{"N", "N"}},
     letters(255) + "\r\nN\r\n"},
    {"BackspaceInBothFormsErasesTheLastCharacter",
     {{"D:\\TALKXY", "D:\\TALKXY"}, {"\x7f", "D:\\TALKX"}, {"\x08", "D:\\TALK"}},
     {{"\x7f\x7f", ""}, {"N", "N"}},
     "D:\\TALK\r\nN\r\n"},
    {"LeftArrowInBothFormsErasesTheLastCharacter",
     {{"D:\\TALKXY", "D:\\TALKXY"}, {"\x1b[D", "D:\\TALKX"}, {"\x1bOD", "D:\\TALK"}},
     {},
     "D:\\TALK\r\nC:\\RA\\NODE1\r\n"},
    {"EscErasesTheWholeLine",
     {{"WRONG,PATH", "WRONG,PATH"}, {"\x1b", ""}, {"D:\\OK", "D:\\OK"}},
     {{"X", "X"}, {"\x1b", ""}},
     "D:\\OK\r\nC:\\RA\\NODE1\r\n"},
};

class SetupTyped : public ::testing::TestWithParam<TypedCase> {};

// Types the steps at the prompt on `row` and checks the echo after each.
void answer(TerminalSession& terminal, int row, const std::string& prompt,
            const std::vector<Keys>& steps) {
    for (const Keys& step : steps) {
        terminal.send(step.bytes);
        const std::string shown = prompt + step.shown;
        if (shown.size() <= 80) {
            ASSERT_TRUE(terminal.wait_until([&] { return waits_after(terminal, row, shown); }))
                << "after " << ::testing::PrintToString(step.bytes) << "\n"
                << terminal.screen_text();
        } else {
            // A long line wraps; its last row ends where the cursor waits.
            const std::string tail = shown.substr(shown.size() - shown.size() % 80);
            const int last_row = row + static_cast<int>(shown.size() / 80);
            ASSERT_TRUE(terminal.wait_until([&] { return waits_after(terminal, last_row, tail); }))
                << terminal.screen_text();
            EXPECT_EQ(terminal.row_text(row), shown.substr(0, 80));
        }
    }
    terminal.send("\r");
}

TEST_P(SetupTyped, WritesTheAnswersAsTyped) {
    const TypedCase& c = GetParam();
    TemporaryDirectory node;
    TerminalSession terminal(setup_on_terminal(node.path(), ConsoleSetting::dev_tty));
    const std::string first(first_prompt);
    ASSERT_TRUE(terminal.wait_until([&] { return waits_after(terminal, 12, first); }))
        << terminal.screen_text();

    answer(terminal, 12, first, c.first);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const std::string second(second_prompt);
    int second_row = 0;
    ASSERT_TRUE(terminal.wait_until([&] {
        for (int row = 13; row <= 24; ++row) {
            if (waits_after(terminal, row, second)) {
                second_row = row;
                return true;
            }
        }
        return false;
    })) << terminal.screen_text();
    answer(terminal, second_row, second, c.second);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }

    ASSERT_TRUE(terminal.wait_for_exit()) << terminal.screen_text();
    EXPECT_EQ(terminal.exit_status(), 0);
    EXPECT_EQ(file_bytes(node.path() / "KE-VORTA.CFG"), c.file_bytes);
    EXPECT_EQ(terminal.row_text(1), padded(goodbye_line));
}

INSTANTIATE_TEST_SUITE_P(Answers, SetupTyped, ::testing::ValuesIn(typed_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SetupTerminalFailure, AFileThatCannotBeCreatedStopsItBeforeAnyQuestion) {
    TemporaryDirectory node;
    fs::create_directory(node.path() / "KE-VORTA.CFG");
    TerminalSession terminal(setup_on_terminal(node.path(), ConsoleSetting::unset));
    ASSERT_TRUE(terminal.wait_for_exit()) << terminal.screen_text();

    EXPECT_EQ(terminal.exit_status(), 75);
    expect_opening_screen(terminal);
    EXPECT_EQ(terminal.row_text(12), padded(""));
    const std::string report = terminal.row_text(13);
    EXPECT_TRUE(report.starts_with("Error 75  at pgm-ctr: ")) << report;
    EXPECT_EQ(terminal.cell(13, 1).foreground, terminal_colour(light_grey));
    // Below it, once the terminal is restored, the reason in words; the
    // shell's prompt then starts on a fresh line.
    // A long path takes more than one row.
    const std::string reason =
        "KE-VORTA.CFG: access denied in " + fs::canonical(node.path()).string();
    const int reason_rows = static_cast<int>((reason.size() + 79) / 80);
    std::string shown;
    for (int row = 14; row < 14 + reason_rows; ++row) {
        shown += terminal.row_text(row);
    }
    EXPECT_EQ(shown, padded(reason, reason_rows * 80)) << terminal.screen_text();
    EXPECT_EQ(terminal.cursor().row, 14 + reason_rows);
    EXPECT_EQ(terminal.cursor().column, 1);
    EXPECT_EQ(terminal.screen_text().find("Path of"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(node.path() / "KE-VORTA.CFG"));
    EXPECT_TRUE(fs::is_empty(node.path() / "KE-VORTA.CFG"));
}

}  // namespace
}  // namespace kevorta::testing
