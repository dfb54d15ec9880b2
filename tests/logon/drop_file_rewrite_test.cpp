// The drop file made one item per line: each row a BBS's line and what the
// rewritten file holds for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logon/drop_file_rewrite.h"

namespace kevorta::logon {
namespace {

// Blank CR LF lines, the tail a short drop file is filled up with. The rows ask for
// drop_file_lines less their own count, so a row's count above that would wrap around to a huge
// number.
std::string padding(std::size_t lines) {
    std::string bytes;
    for (std::size_t line = 0; line < lines; ++line) {
        bytes += "\r\n";
    }
    return bytes;
}

// rule labels the row in a failure. lines has to match the line ends in first_lines, or the
// padding comes out wrong: A, LF, CR, B makes three, with an empty line in the middle.
struct Row {
    const char* rule;
    std::string original;
    std::string first_lines;  // the rewritten file up to the padding
    std::size_t lines;        // lines before the padding
};

TEST(DropFileRewrite, OneItemPerLine) {
    const std::string long_line(300, 'x');
    // The rows with a NUL give std::string a length, since a plain literal would end at the NUL.
    // One literal is split after 1Ah because the E behind it would be read as another hex digit.
    const Row rows[] = {
        {"LF ends become CR LF", "COM1:\nJOHN\n", "COM1:\r\nJOHN\r\n", 2},
        {"CR LF stays one line end", "A\r\nB\r\n", "A\r\nB\r\n", 2},
        {"a lone CR ends a line", "A\rB\n", "A\r\nB\r\n", 2},
        {"LF CR is two line ends", "A\n\rB", "A\r\n\r\nB\r\n", 3},
        {"a last line without its end counts", "A\nB", "A\r\nB\r\n", 2},
        {"a comma's line is quoted whole", "Austin, TX\n", "\"Austin, TX\"\r\n", 1},
        {"a quote's line is quoted, the quote an apostrophe", "J \"Doc\" DOE\n",
         "\"J 'Doc' DOE\"\r\n", 1},
        {"NUL and 1Ah are dropped",
         std::string("NU\0L\n\x1a"
                     "E\x1aOF\n",
                     11),
         "NUL\r\nEOF\r\n", 2},
        {"a NUL between CR and LF keeps them one end", std::string("A\r\0\nB", 6), "A\r\nB\r\n", 2},
        {"a line is cut to 254 bytes", long_line + "\n", std::string(254, 'x') + "\r\n", 1},
        {"empty lines stay", "\n\n", "\r\n\r\n", 2},
    };
    for (const Row& row : rows) {
        const RewrittenDropFile rewritten = rewrite_drop_file(row.original);
        EXPECT_EQ(rewritten.bytes, row.first_lines + padding(drop_file_lines - row.lines))
            << row.rule;
    }
}

TEST(DropFileRewrite, LinesPastTheFiftySecondAreKept) {
    std::string original;
    for (int line = 1; line <= 60; ++line) {
        original += "ITEM " + std::to_string(line) + "\n";
    }
    const RewrittenDropFile rewritten = rewrite_drop_file(original);
    // Sixty short, plain items need no cut, no quotes and no padding, so no note is made either.
    EXPECT_EQ(drop_file_lines_of(rewritten.bytes).size(), 60u);
    EXPECT_TRUE(rewritten.notes.empty());
}

TEST(DropFileRewrite, WhatWasChangedIsNoted) {
    const std::string original = "A, B\n" + std::string(300, 'y') + "\n\"Q\"\n";
    const RewrittenDropFile rewritten = rewrite_drop_file(original);
    const std::vector<std::string> expected = {"line 2 cut from 300 to 254 bytes",
                                               "2 lines with a comma or a quote quoted",
                                               "padded from 3 to 52 lines"};
    EXPECT_EQ(rewritten.notes, expected);
}

}  // namespace
}  // namespace kevorta::logon
