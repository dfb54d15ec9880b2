// What the setup shows: its fixed texts and the rows of its opening screen,
// shared by the tests that read the screen from a terminal and from a dump.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup/setup_dialog.h"
#include "tests/support/screen_dump.h"

namespace kevorta::testing {

inline constexpr std::string_view first_prompt =
    " Path of SBTALKER ( Default C:\\SBPRO\\SBTALKER ):";
inline constexpr std::string_view second_prompt = " Path of KE-VORTA ( Default C:\\RA\\NODE1 ):";
inline constexpr std::string_view goodbye_line = "All done/C'est fini ..... Bye, snif....";
inline constexpr std::string_view default_file = "C:\\SBPRO\\SBTALKER\r\nC:\\RA\\NODE1\r\n";

// PC colours the setup uses.
inline constexpr int yellow = 14;
inline constexpr int light_cyan = 11;
inline constexpr int light_grey = 7;
inline constexpr int white = 15;

// One row of the opening screen: its text and the colour of that text.
struct ExpectedRow {
    std::string text;
    int colour;
};

// Rows 1 to 11 as the setup leaves them before its first question; the
// first prompt follows on row 12.
inline std::vector<ExpectedRow> opening_screen() {
    std::vector<ExpectedRow> rows = {
        {std::string(27, ' ') + "KE-VORTA SETUP", yellow},
        {"", light_cyan},
        {std::string(setup_author_notice), light_cyan},
        {"", light_grey},
        {"", light_grey},
    };
    for (const auto line : setup_address_lines) {
        rows.push_back({std::string(line), light_grey});
    }
    for (int empty = 0; empty < 3; ++empty) {
        rows.push_back({"", light_grey});
    }
    return rows;
}

}  // namespace kevorta::testing
