// The setup's whole dialog: the title screen, the configuration file opened,
// two questions, the defaults, the file written, the goodbye.
#pragma once

#include <array>
#include <string_view>

namespace kevorta {

// The author lines of the title screen: a notice in light cyan and a
// three-line address block in light grey. Each starts with one blank and
// stays under 80 columns, so none wraps.
inline constexpr std::string_view setup_author_notice =
    " Speaks the name of every caller to the sysop as the caller logs on.";
inline constexpr std::array<std::string_view, 3> setup_address_lines = {
    " KE-VORTA, a logon announcer door for bulletin-board systems",
    " Questions, reports and ideas: see README.md of the sources",
    " Free software, given as it is, without any warranty",
};

// Runs the dialog from program_start to program_end in one straight sequence
// and ends the program. A failing run-time service ends it with its error.
[[noreturn]] void run_setup_dialog();

}  // namespace kevorta
