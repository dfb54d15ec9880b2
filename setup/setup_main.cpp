// ke-vorta-setup: asks the sysop for the two paths and writes the door's
// configuration file in the current directory.
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "runtime/usage.h"
#include "setup/setup_dialog.h"

namespace {

constexpr std::string_view usage =
    "usage: ke-vorta-setup\n"
    "Asks for the path of the speech package (SBTALKER) and of the door's node\n"
    "directory, and writes them to KE-VORTA.CFG in the current directory.\n"
    "An empty answer takes the default shown. See ke-vorta-setup(1).\n";

}  // namespace

int main(int argc, char** argv) {
    kevorta::open_log("ke-vorta-setup");
    kevorta::answer_help_or_version(argc, argv, "ke-vorta-setup", usage);
    // Always run by hand, so the local console is the controlling terminal
    // unless KEVORTA_CONSOLE says otherwise.
    kevorta::start_up(argc, argv, kevorta::ConsoleDefault::controlling_terminal);
    // The sysop at the shell learns why it stopped without opening the log.
    kevorta::report_fatal_errors_on_standard_error();
    // Nearly everything that can go wrong here is about that one file.
    const kevorta::ErrorSubject subject("KE-VORTA.CFG");
    kevorta::run_setup_dialog();
}
