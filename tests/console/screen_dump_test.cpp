// The screen dump's exact format, for 80 and 40 columns.
#include "runtime/host/screen_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/console_screen.h"
#include "tests/support/expect_error.h"
#include "tests/support/files.h"

namespace kevorta::host {
namespace {

// Checks the text form of the screen model: a size line, a cursor line, 25 lines of glyphs and 25
// lines of attributes. The tests set up a console, print through the ordinary console calls and
// split the dump into lines, so index 2 is row 1's text and index 27 its attributes. The console
// and the error handler are shared state, which the fixture puts back after a test.
std::vector<std::string> dump_lines() {
    std::vector<std::string> lines;
    std::stringstream stream(screen_dump_text(screen_model()));
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ScreenDump : public ::testing::Test {
  protected:
    void SetUp() override { testing::use_throwing_error_handler(); }
    void TearDown() override {
        set_up_console(DisplayMode::color80x25, 1, 1);
        testing::use_default_error_handler();
    }
};

TEST_F(ScreenDump, HoldsSizeCursorGlyphsAndAttributes) {
    set_up_console(DisplayMode::color80x25, 1, 1);
    set_color(color_foreground | color_background, 30, 1, 0);
    print_text(Text("A\x01\xdb"));
    const auto lines = dump_lines();
    // 2 header lines + 25 glyph rows + 25 attribute rows.
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[0], "screen 80 25");
    EXPECT_EQ(lines[1], "cursor 1 4");
    EXPECT_EQ(lines[2], "A\u263A\u2588" + std::string(77, ' '));
    EXPECT_EQ(lines[26], std::string(80, ' '));
    // Foreground 30 is 16 + 14: 16 sets the blink bit 0x80 and 14 is the low digit E. Background 1
    // adds 0x10, which makes 9E for the three printed cells. The other 77 keep 07.
    EXPECT_EQ(
        lines[27], "9e9e9e" + [] {
            std::string rest;
            for (int i = 0; i < 77; ++i) {
                rest += "07";
            }
            return rest;
        }());
    EXPECT_EQ(lines[51].size(), 160u);
    // The text ends with a line end after the last row of attributes.
    EXPECT_EQ(screen_dump_text(screen_model()).back(), '\n');
}

TEST_F(ScreenDump, ShowsThePendingScrollAsColumnZeroAndFortyColumns) {
    set_up_console(DisplayMode::color40x25, 24, 1);
    // Forty characters fill row 24 exactly. The scroll waits for the next character, so the text
    // is still on row 24.
    print_text(Text(std::string(40, 'x')));
    const auto lines = dump_lines();
    EXPECT_EQ(lines[0], "screen 40 25");
    EXPECT_EQ(lines[1], "cursor 24 0");
    EXPECT_EQ(lines[2 + 23], std::string(40, 'x'));
    EXPECT_EQ(lines[27 + 23].size(), 80u);
    EXPECT_EQ(lines[27 + 23].substr(0, 4), "0707");
}

TEST_F(ScreenDump, WritesTheFileAndReportsAFileThatCannotBeWritten) {
    set_up_console(DisplayMode::color80x25, 1, 1);
    print_text(Text("saved"));
    const kevorta::testing::TemporaryDirectory directory("kevorta-dump");
    const std::string path = directory.string() + "/screen.txt";
    ASSERT_TRUE(write_screen_dump(path.c_str(), screen_model()));
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // One byte more than is read, and zeroed, so the 12 characters end in a null for the string
    // comparison.
    char header[13] = {};
    ASSERT_EQ(std::fread(header, 1, 12, file), 12u);
    std::fclose(file);
    EXPECT_STREQ(header, "screen 80 25");
    EXPECT_FALSE(
        write_screen_dump((directory.string() + "/missing/screen.txt").c_str(), screen_model()));
}

}  // namespace
}  // namespace kevorta::host
