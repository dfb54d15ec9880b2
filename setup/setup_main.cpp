// ke-vorta-setup: asks the sysop for the two paths and writes the door's
// configuration file in the current directory.
#include "runtime/program.h"
#include "setup/setup_dialog.h"

int main(int argc, char** argv) {
    // Always run by hand, so the local console is the controlling terminal
    // unless KEVORTA_CONSOLE says otherwise.
    kevorta::start_up(argc, argv, kevorta::ConsoleDefault::controlling_terminal);
    kevorta::run_setup_dialog();
}
