// A program that runs its command line through run_shell_command, between
// two lines of its own: for tests on a pseudo-terminal.
#include "runtime/console.h"
#include "runtime/program.h"
#include "runtime/shell.h"

int main(int argc, char** argv) {
    kevorta::start_up(argc, argv, kevorta::ConsoleDefault::controlling_terminal);
    kevorta::program_start();
    kevorta::print_text("before");
    kevorta::print_newline();
    kevorta::run_shell_command(kevorta::command_line_text());
    kevorta::print_text("after");
    kevorta::print_newline();
    kevorta::program_end();
}
