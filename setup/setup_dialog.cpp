#include "setup/setup_dialog.h"

#include <string>
#include <string_view>

#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "runtime/text.h"
#include "setup/configuration.h"

namespace kevorta {

namespace {

constexpr std::int16_t yellow = 14;
constexpr std::int16_t light_cyan = 11;
constexpr std::int16_t light_grey = 7;
constexpr std::int16_t white = 15;

// The setup only ever changes the foreground, so the background stays what
// the console's start-up made it.
void set_foreground(std::int16_t colour, const CallSite& site = CallSite::current()) {
    set_color(color_foreground, colour, 0, 0, site);
}

// One question: the prompt as it stands, no "? ", a line end after Enter,
// and the first item of the typed line as the answer.
Text ask(const Text& prompt, const CallSite& site = CallSite::current()) {
    input_prompted_line(prompt, 1, /*no_question_mark=*/true, /*no_line_end=*/false, site);
    return next_input_item(site);
}

// One blank, then the text, and room to spare on an 80-column row.
constexpr bool starts_with_one_blank_and_fits(std::string_view line) {
    return line.size() >= 2 && line[0] == ' ' && line[1] != ' ' && line.size() < 80;
}
static_assert(starts_with_one_blank_and_fits(setup_author_notice));
static_assert(starts_with_one_blank_and_fits(setup_address_lines[0]));
static_assert(starts_with_one_blank_and_fits(setup_address_lines[1]));
static_assert(starts_with_one_blank_and_fits(setup_address_lines[2]));

// Said on standard error (the setup is run by hand or by a script, never on
// a caller's line) and in the log; the end of input is error 62.
[[noreturn]] void refuse_empty_answers(const CallSite& site = CallSite::current()) {
    constexpr std::string_view message =
        "ke-vorta-setup: no answers on standard input (it ended before the first line); "
        "the configuration file is left as it was\n";
    (void)host::write_all(2, message.data(), message.size());
    log_event(LogLevel::error,
              "no answers on standard input; the configuration file is left as it was");
    raise_error(error::input_past_end, site);
}

}  // namespace

void run_setup_dialog() {
    program_start();
    clear_screen();

    set_foreground(yellow);
    print_text("                           KE-VORTA SETUP");
    print_newline();

    set_foreground(light_cyan);
    print_newline();
    print_text(Text(setup_author_notice));
    print_newline();

    set_foreground(light_grey);
    print_newline();
    print_newline();
    print_text(Text(setup_address_lines[0]));
    print_newline();
    print_text(Text(setup_address_lines[1]));
    print_newline();
    print_text(Text(setup_address_lines[2]));
    print_newline();
    // Three empty lines; the first question stands on row 12.
    print_newline();
    print_newline();
    print_newline();

    // Without a terminal the answers come from standard input. Input that
    // ends before its first line answers nothing: the old file stays as it
    // is, rather than being replaced by the DOS defaults.
    if (console_terminal_descriptor() < 0 && standard_input_is_empty()) {
        refuse_empty_answers();
    }

    // Created or emptied before the first question, so a file that cannot be
    // written is reported before the sysop types anything.
    open_configuration_for_writing();

    set_foreground(white);
    Text speech_package_path = ask(" Path of SBTALKER ( Default C:\\SBPRO\\SBTALKER ):");
    Text door_path = ask(" Path of KE-VORTA ( Default C:\\RA\\NODE1 ):");

    // Only an empty answer takes its default; any other is written as typed.
    if (compare_text(speech_package_path, Text()) == 0) {
        speech_package_path = "C:\\SBPRO\\SBTALKER";
    }
    if (compare_text(door_path, Text()) == 0) {
        door_path = "C:\\RA\\NODE1";
    }

    write_configuration(speech_package_path, door_path);
    log_event(LogLevel::info, "wrote KE-VORTA.CFG: speech package path \"" +
                                  std::string(speech_package_path.view()) + "\", door path \"" +
                                  std::string(door_path.view()) + "\"");

    clear_screen();
    set_foreground(light_grey);
    print_text("All done/C'est fini ..... Bye, snif....");
    print_newline();

    program_end();
}

}  // namespace kevorta
