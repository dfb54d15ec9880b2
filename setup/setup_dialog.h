// The setup's whole dialog: the title screen, the configuration file opened,
// two questions, the defaults, the file written, the goodbye.
#pragma once

namespace kevorta {

// Runs the dialog from program_start to program_end in one straight sequence
// and ends the program. A failing run-time service ends it with its error.
[[noreturn]] void run_setup_dialog();

}  // namespace kevorta
