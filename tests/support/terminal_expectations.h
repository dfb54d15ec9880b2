// Expectations on what a TerminalSession shows, in the PC's own colour
// numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/terminal_harness.h"

namespace kevorta::testing {

// The terminal's palette numbers colours red-green-blue, the PC
// blue-green-red; the bright half keeps its place.
inline int terminal_colour(int pc_colour) {
    constexpr int swapped[] = {0, 4, 2, 6, 1, 5, 3, 7};
    return swapped[pc_colour & 7] + (pc_colour & 8);
}

// The first `length` cells of `row` are in PC colour `colour` on black,
// blinking or not.
inline void expect_row_colour(const TerminalSession& terminal, int row, std::size_t length,
                              int colour, bool blink) {
    for (int column = 1; column <= static_cast<int>(length); ++column) {
        const TerminalCell cell = terminal.cell(row, column);
        EXPECT_EQ(cell.foreground, terminal_colour(colour))
            << "row " << row << " column " << column;
        EXPECT_EQ(cell.background, 0) << "row " << row << " column " << column;
        EXPECT_EQ(cell.blink, blink) << "row " << row << " column " << column;
    }
}

}  // namespace kevorta::testing
