// The screen a program left in its KEVORTA_SCREEN_DUMP file, read back:
// size, cursor, the text of every row and the PC attribute of every cell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::testing {

struct ScreenDump {
    int columns = 0;
    int rows = 0;
    int cursor_row = 0;
    int cursor_column = 0;
    std::vector<std::string> text;        // text[0] is row 1, UTF-8, every column
    std::vector<std::string> attributes;  // two hex digits per column

    // Row `row` (1-based) with its trailing blanks dropped.
    std::string row_text(int row) const;
    // The attribute of a cell, 1-based.
    int attribute(int row, int column) const;
};

// Parses a dump file; throws std::runtime_error, saying why, when it is
// missing or malformed.
ScreenDump read_screen_dump(const std::filesystem::path& file);
// The same, but nothing when there is no well-formed dump.
std::optional<ScreenDump> try_read_screen_dump(const std::filesystem::path& file);

// A row's text padded with blanks to the screen's width.
inline std::string padded(std::string_view text, int columns = 80) {
    std::string row(text);
    row.resize(static_cast<std::size_t>(columns), ' ');
    return row;
}

}  // namespace kevorta::testing
