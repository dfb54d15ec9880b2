/*
 * Turns a dump file into a ScreenDump and looks up its rows and cells. The reader takes the two
 * header lines, the text rows and the attribute rows strictly in that order, and checks both row
 * counts before it returns. The lookups shift 1-based positions to 0-based indexes, and a row
 * outside the dump throws std::out_of_range.
 */
#include "tests/support/screen_dump.h"

#include <sstream>
#include <stdexcept>

#include "tests/support/program_run.h"

namespace kevorta::testing {

std::string ScreenDump::row_text(int row) const {
    std::string line = text.at(static_cast<std::size_t>(row - 1));
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

int ScreenDump::attribute(int row, int column) const {
    const std::string& line = attributes.at(static_cast<std::size_t>(row - 1));
    // Two hex digits make one cell: column 3 reads characters 4 and 5, and "1e" there gives 30.
    return std::stoi(line.substr(static_cast<std::size_t>(column - 1) * 2, 2), nullptr, 16);
}

ScreenDump read_screen_dump(const std::filesystem::path& file) {
    std::istringstream lines(file_bytes(file));
    ScreenDump dump;
    std::string word;
    lines >> word >> dump.columns >> dump.rows;
    if (word != "screen") {
        throw std::runtime_error("screen dump without its screen line: " + file.string());
    }
    lines >> word >> dump.cursor_row >> dump.cursor_column;
    if (word != "cursor") {
        throw std::runtime_error("screen dump without its cursor line: " + file.string());
    }
    std::string line;
    std::getline(lines, line);  // the rest of the cursor line
    // The row count is tested before getline, so the loop ends without eating the first attribute
    // line.
    for (int row = 0; row < dump.rows && std::getline(lines, line); ++row) {
        dump.text.push_back(line);
    }
    for (int row = 0; row < dump.rows && std::getline(lines, line); ++row) {
        // Attribute rows have a fixed byte length, 160 for 80 columns; a UTF-8 text row can take
        // more bytes than columns.
        if (line.size() != static_cast<std::size_t>(dump.columns) * 2) {
            throw std::runtime_error("screen dump attribute row of the wrong length: " +
                                     file.string());
        }
        dump.attributes.push_back(line);
    }
    if (dump.text.size() != static_cast<std::size_t>(dump.rows) ||
        dump.attributes.size() != static_cast<std::size_t>(dump.rows)) {
        throw std::runtime_error("screen dump cut short: " + file.string());
    }
    return dump;
}

std::optional<ScreenDump> try_read_screen_dump(const std::filesystem::path& file) {
    try {
        return read_screen_dump(file);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

}  // namespace kevorta::testing
