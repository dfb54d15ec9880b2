// run_speech_commands: build six commands, run them, build and run the last.
#include "door/speech_commands.h"

#include "door/command_record.h"
#include "door/node_lock.h"
#include "runtime/console.h"
#include "runtime/shell.h"

namespace kevorta {

int run_speech_commands(const Text& speech_package_path, const Text& door_path) {
    const Text move_command = concatenate("Move Final.txt ", speech_package_path);
    const Text enter_speech_directory_command = concatenate("CD ", speech_package_path);
    const Text load_speech_driver_command = "SBTALKER/DBLASTER";
    const Text speak_command = "READ<FINAL.TXT";
    const Text unload_speech_driver_command = "REMOVE";
    const Text delete_command = "DEL fINAL.TXT";

    // Another node's announcement in the same speech directory would move
    // its own FINAL.TXT over ours.
    const NodeLock lock(speech_package_path, [] {
        print_text(Text("Waiting for another node's announcement to finish..."));
        print_newline();
    });
    if (!lock.held()) {
        return commands_not_run;  // the lock's own line in the log says why
    }

    // One command processor and one report file for all seven commands.
    const ShellSession session;
    // Every command runs whatever the one before it did; the record keeps
    // the first that failed.
    CommandRecord record;
    record.run(1, move_command);
    record.run(2, enter_speech_directory_command);
    record.run(3, load_speech_driver_command);
    record.run(4, speak_command);
    record.run(5, unload_speech_driver_command);
    record.run(6, delete_command);

    const Text return_command = concatenate("CD ", door_path);
    record.run(7, return_command);
    return record.first_failed_command();
}

}  // namespace kevorta
