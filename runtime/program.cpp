// Start-up, the command line, and the three ways a program ends: its own
// `program_end`, a fatal run-time error, and a signal from outside. Each one
// closes the files, writes the screen dump and leaves the terminal as it
// found it with the last screen in place.
#include "runtime/program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/console_screen.h"
#include "runtime/files.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/ending_signals.h"
#include "runtime/host/environment.h"
#include "runtime/host/screen_dump.h"
#include "runtime/host/terminal.h"
#include "runtime/log.h"

extern char** environ;

namespace kevorta {
namespace {

std::string command_line;  // the arguments joined by single blanks
StartUpSwitches switches;
// Absolute: the program may change its directory before it ends.
std::string screen_dump_path;
bool ending = false;
bool fatal_errors_on_standard_error = false;
// The sentence to put on standard error at the end, with its line end.
std::string standard_error_report;

void write_screen_dump() {
    if (screen_dump_path.empty()) {
        return;
    }
    if (!host::write_screen_dump(screen_dump_path.c_str(), screen_model())) {
        const int saved = errno;
        const char* reason = saved == ELOOP    ? "it is a symbolic link"
                             : saved == EPERM  ? "it belongs to another user"
                             : saved == EISDIR ? "it is a directory"
                             : saved == EINVAL ? "it is not a regular file"
                                               : std::strerror(saved);
        // Only a program the sysop runs at a shell says so there: the
        // door's standard error may be the caller's connection.
        if (fatal_errors_on_standard_error) {
            std::fprintf(stderr, "cannot write the screen dump %s: %s\n", screen_dump_path.c_str(),
                         reason);
        }
        log_event(LogLevel::warning,
                  "cannot write the screen dump " + screen_dump_path + ": " + reason);
    }
}

[[noreturn]] void end_program(int status) {
    ending = true;
    close_all_files_after_error();  // nothing left open; failures already reported
    set_screen_device_writer(nullptr);
    // The console's report line has no line end: on a terminal the sentence
    // starts below it.
    const bool after_report_line = console_terminal_descriptor() >= 0 && host::is_terminal(2);
    restore_console_display();
    write_screen_dump();
    std::fflush(nullptr);
    if (!standard_error_report.empty()) {
        const std::string text = (after_report_line ? "\n" : "") + standard_error_report;
        (void)host::write_all(2, text.data(), text.size());
    }
    std::_Exit(status);
}

void report_fatal_error(int number, std::uint32_t position) {
    if (!ending) {
        // The console's line with the place in the source and what went
        // wrong in words: a headless program's only trace besides its status.
        std::string event = error_report_text(number, position).substr(1);
        event.pop_back();
        event += " (";
        event += source_place(raised_error_site());
        event += "): ";
        event += error_sentence(number);
        log_event(LogLevel::error, event);
        if (fatal_errors_on_standard_error) {
            standard_error_report = error_sentence(number) + "\n";
        }
        log_event(LogLevel::info, "ended, exit status " + std::to_string(number));
        ending = true;
        // The report is light grey on black whatever colour was set.
        set_console_attribute(7);
        write_output_operation(error_report_text(number, position));
    }
    end_program(number);
}

// Only async-signal-safe calls: the terminal put back, unfinished files
// removed, the dump written (host::end_on_ending_signals does the rest).
void put_back_on_signal(int) {
    host::restore_terminal_from_signal(screen_model());
    remove_unfinished_replacements_from_signal();
    if (!screen_dump_path.empty()) {
        host::write_screen_dump(screen_dump_path.c_str(), screen_model());
    }
}

// Against the directory the program started in (the screen dump is written
// at the end, after CD commands have moved us). Not the C++ file system
// library: it would link the whole of the C++ streams and locales into
// every program, and their start-up costs with them.
std::string absolute_path(const char* path) {
    if (path[0] == '/') {
        return path;
    }
    const std::optional<std::string> directory = host::current_directory();
    if (!directory) {
        return path;
    }
    std::string absolute = *directory;
    if (absolute.back() != '/') {
        absolute += '/';
    }
    return absolute + path;
}

}  // namespace

SwitchSetting environment_switch(std::string_view name, char** environment) {
    if (environment == nullptr) {
        return SwitchSetting::not_given;
    }
    for (char** entry = environment; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.size() <= name.size() || text.substr(0, name.size()) != name) {
            continue;
        }
        const char separator = text[name.size()];
        if (separator != '=' && separator != ' ') {
            continue;
        }
        if (text.size() == name.size() + 1) {
            return SwitchSetting::not_given;  // an entry without a value
        }
        switch (text[name.size() + 1]) {
            case 'Y':
            case 'y':
            case 'T':
            case 't':
                return SwitchSetting::yes;
            case 'N':
            case 'n':
            case 'F':
            case 'f':
                return SwitchSetting::no;
            default:
                return SwitchSetting::not_given;
        }
    }
    return SwitchSetting::not_given;
}

const StartUpSwitches& start_up_switches() {
    return switches;
}

void start_up(int argc, char** argv, ConsoleDefault console_default) {
    command_line.clear();
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            command_line += ' ';
        }
        command_line += argv[i];
    }
    switches.coprocessor = environment_switch("87", environ);
    switches.snow_check = environment_switch("CGASNOWCHK", environ);
    switches.hercules = environment_switch("HERC", environ);
    switches.hercules_colour = environment_switch("HINCOLOR", environ);

    const char* dump = std::getenv("KEVORTA_SCREEN_DUMP");
    screen_dump_path = dump != nullptr && dump[0] != '\0' ? absolute_path(dump) : std::string();

    // The local console: the terminal KEVORTA_CONSOLE names, else the
    // program's default. "none", or one that cannot serve, is headless.
    const char* setting = std::getenv("KEVORTA_CONSOLE");
    std::string device;
    if (setting != nullptr) {
        device = setting;
    } else if (console_default == ConsoleDefault::controlling_terminal) {
        device = "/dev/tty";
    }
    int row = 1;
    int column = 1;
    std::unique_ptr<host::Terminal> terminal;
    if (!device.empty() && device != "none") {
        std::string why;
        terminal = host::Terminal::open(device, screen_max_columns, &row, &column, &why);
        if (!terminal) {
            log_event(LogLevel::warning,
                      "console " + device + " could not be opened (" + why + "): no screen shown");
        }
    }
    if (!terminal) {
        row = 1;
        column = 1;
    }
    set_up_console(DisplayMode::color80x25, row, column, std::move(terminal));

    set_fatal_error_handler(report_fatal_error);
    set_screen_device_writer(write_output_operation);
    host::end_on_ending_signals(put_back_on_signal);
}

void report_fatal_errors_on_standard_error() {
    fatal_errors_on_standard_error = true;
}

void program_start(const CallSite& site) {
    // Nothing on the screen changes here.
    close_all_files(site);
    clear_error_state();
}

Text command_line_text(const CallSite& site) {
    const std::size_t first = command_line.find_first_not_of(' ');
    if (first == std::string::npos) {
        return Text();
    }
    return Text(std::string_view(command_line).substr(first), site);
}

void program_end(int status) {
    // A failure while closing is a run-time error of its own, reported.
    close_all_files();
    log_event(LogLevel::info, "ended, exit status " + std::to_string(status));
    end_program(status);
}

}  // namespace kevorta
