// run_speech_commands: build six commands, run them, build and run the last.
#include "door/speech_commands.h"

#include "door/node_identity.h"
#include "door/node_lock.h"
#include "runtime/console.h"
#include "runtime/shell.h"

namespace kevorta {

void run_speech_commands(const Text& speech_package_path, const Text& door_path) {
    const Text move_command = concatenate("Move Final.txt ", speech_package_path);
    const Text enter_speech_directory_command = concatenate("CD ", speech_package_path);
    const Text load_speech_driver_command = "SBTALKER/DBLASTER";
    const Text speak_command = "READ<FINAL.TXT";
    const Text unload_speech_driver_command = "REMOVE";
    const Text delete_command = "DEL fINAL.TXT";

    export_node_identity();
    // Another node's announcement in the same speech directory would move
    // its own FINAL.TXT over ours.
    const NodeLock lock(speech_package_path, [] {
        print_text(Text("Waiting for another node's announcement to finish..."));
        print_newline();
    });

    run_shell_command(move_command);
    run_shell_command(enter_speech_directory_command);
    run_shell_command(load_speech_driver_command);
    run_shell_command(speak_command);
    run_shell_command(unload_speech_driver_command);
    run_shell_command(delete_command);

    const Text return_command = concatenate("CD ", door_path);
    run_shell_command(return_command);
}

}  // namespace kevorta
