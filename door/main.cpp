// KE-VORTA: announces a caller's logon to the sysop by speech, then hands
// control back to the BBS. One straight run, nothing asked, nothing awaited.
#include <string>

#include "door/command_record.h"
#include "door/door_state.h"
#include "door/drop_file.h"
#include "door/first_screen.h"
#include "door/node_identity.h"
#include "door/speech_commands.h"
#include "door/template_expansion.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "runtime/usage.h"
#include "setup/configuration.h"

namespace {

constexpr std::string_view usage =
    "usage: ke-vorta TEMPLATE\n"
    "Announces the caller by speech: run by the BBS in the node directory, it\n"
    "reads KE-VORTA.CFG and DOOR.SYS, expands TEMPLATE into FINAL.TXT and has\n"
    "it read aloud by the speech package through COMSPEC.\n"
    "Exit status: 0 announced; 101-107 the first of the seven commands that\n"
    "failed; 100 no command ran (no node lock); another number below 100 a\n"
    "run-time error of that number.\n"
    "See ke-vorta(1).\n";

// The names a fatal error in a step is about, for the log.
constexpr std::string_view configuration_subject = "KE-VORTA.CFG";
constexpr std::string_view drop_file_subject = "DOOR.SYS";

}  // namespace

// The steps run in a fixed order because each feeds the next: the command line gives the template,
// the configuration gives the paths, and the drop file gives the items the template is expanded
// with. The commands run after the expansion.
int main(int argc, char** argv) {
    kevorta::open_log("ke-vorta");
    kevorta::answer_help_or_version(argc, argv, "ke-vorta", usage);
    kevorta::start_up(argc, argv, kevorta::ConsoleDefault::headless);
    // Every line of this run, the commands' included, names the same node.
    kevorta::export_node_identity();
    kevorta::DoorState door;

    kevorta::program_start();
    door.template_name = kevorta::command_line_text();
    kevorta::log_event(kevorta::LogLevel::info,
                       "started, template \"" + std::string(door.template_name.view()) + "\"");
    kevorta::Configuration configuration;
    {
        // The subject lasts only for this block, so an error in a later step is not logged as one
        // about the configuration.
        const kevorta::ErrorSubject subject(configuration_subject);
        configuration = kevorta::read_configuration();
    }
    door.speech_package_path = configuration.speech_package_path;
    door.door_path = configuration.door_path;
    kevorta::show_first_screen();
    {
        const kevorta::ErrorSubject subject(drop_file_subject);
        kevorta::load_drop_file(door.drop_items);
    }
    std::string spoken_text;
    // Needs both the template name and the loaded items. The copy in spoken_text serves the log
    // entry below.
    kevorta::expand_template(door.template_name, door.drop_items, &spoken_text);
    // The expanded text may contain what the caller entered, so it goes through log_caller_data,
    // apart from the plain message with the byte count.
    kevorta::log_caller_data(kevorta::LogLevel::info,
                             "speaking " + std::to_string(spoken_text.size()) + " bytes",
                             spoken_text);
    // Either commands_not_run, 0 when all succeeded, or the number of the first command that
    // failed.
    const int failed_command =
        kevorta::run_speech_commands(door.speech_package_path, door.door_path);
    // Shown whatever the outcome, before the exit status is chosen.
    kevorta::show_farewell();
    // Tested before the general failure case, so that this marker is not reported as the number of
    // a failed command.
    if (failed_command == kevorta::commands_not_run) {
        kevorta::log_event(kevorta::LogLevel::error,
                           "caller not announced: no command ran without the node lock");
        // Nothing returns after this call, so the code below relies on program_end ending the run.
        kevorta::program_end(kevorta::no_node_lock_status);
    }
    if (failed_command != 0) {
        kevorta::log_event(
            kevorta::LogLevel::error,
            "caller not announced: command " + std::to_string(failed_command) + " failed");
        // If command 3 was the first to fail, the exit status is 100 + 3 = 103.
        kevorta::program_end(kevorta::command_failure_status_base + failed_command);
    }
    kevorta::log_event(kevorta::LogLevel::info, "caller announced");
    kevorta::program_end();
}
