// KE-VORTA: announces a caller's logon to the sysop by speech, then hands
// control back to the BBS. One straight run, nothing asked, nothing awaited.
#include "door/door_state.h"
#include "door/drop_file.h"
#include "door/first_screen.h"
#include "door/speech_commands.h"
#include "door/template_expansion.h"
#include "runtime/program.h"
#include "setup/configuration.h"

int main(int argc, char** argv) {
    kevorta::start_up(argc, argv, kevorta::ConsoleDefault::headless);
    kevorta::DoorState door;

    kevorta::program_start();
    door.template_name = kevorta::command_line_text();
    const kevorta::Configuration configuration = kevorta::read_configuration();
    door.speech_package_path = configuration.speech_package_path;
    door.door_path = configuration.door_path;
    kevorta::show_first_screen();
    kevorta::load_drop_file(door.drop_items);
    kevorta::expand_template(door.template_name, door.drop_items);
    kevorta::run_speech_commands(door.speech_package_path, door.door_path);
    kevorta::show_farewell();
    kevorta::program_end();
}
