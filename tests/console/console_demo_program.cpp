// A small program on the runtime for the console's end-to-end tests: it runs
// a script of console operations given as its arguments (or, so the
// arguments stay free for the command line, as the lines of
// KEVORTA_DEMO_SCRIPT), then ends with program_end.
//
//   text:<bytes>   print_text        line:<bytes>  print_text, print_newline
//   newline        print_newline     cls           clear_screen
//   fg:<n> bg:<n> border:<n>         set_color with one part
//   char:<n>       write_char        error:<n>     raise_error
//   input:<prompt> the setup's prompted line (no "? ", line end)
//   ask:<prompt>   the same with "? "
//   item           next_input_item, recorded in the results file
//   command-line   command_line_text, recorded in the results file
//   child:<bytes>  a child's output between suspend and resume
//   end            program_end
// In <bytes>, \xHH is any byte and \\ a backslash. Results go, one per line
// as "<what> <hex bytes>", to the file KEVORTA_DEMO_RESULTS names.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/console.h"
#include "runtime/program.h"

namespace {

std::string decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

void record(const char* what, std::string_view bytes) {
    const char* path = std::getenv("KEVORTA_DEMO_RESULTS");
    if (path == nullptr) {
        return;
    }
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        std::perror(path);
        std::exit(120);
    }
    std::fprintf(file, "%s ", what);
    for (const char byte : bytes) {
        std::fprintf(file, "%02x", static_cast<unsigned char>(byte));
    }
    std::fprintf(file, "\n");
    std::fclose(file);
}

std::int16_t number(std::string_view text) {
    return static_cast<std::int16_t>(std::stoi(std::string(text)));
}

void run(std::string_view command) {
    using namespace kevorta;
    const std::size_t colon = command.find(':');
    const std::string_view name = command.substr(0, colon);
    const std::string_view argument =
        colon == std::string_view::npos ? std::string_view() : command.substr(colon + 1);
    if (name == "text") {
        print_text(Text(decode(argument)));
    } else if (name == "line") {
        print_text(Text(decode(argument)));
        print_newline();
    } else if (name == "newline") {
        print_newline();
    } else if (name == "cls") {
        clear_screen();
    } else if (name == "fg") {
        set_color(color_foreground, number(argument), 0, 0);
    } else if (name == "bg") {
        set_color(color_background, 0, number(argument), 0);
    } else if (name == "border") {
        set_color(color_border, 0, 0, number(argument));
    } else if (name == "char") {
        write_char(static_cast<unsigned char>(number(argument)));
    } else if (name == "error") {
        raise_error(number(argument));
    } else if (name == "input" || name == "ask") {
        input_prompted_line(Text(decode(argument)), 1, name == "input", false);
        const InputLine& line = input_line();
        record("line", std::string_view(reinterpret_cast<const char*>(line.buffer.data()),
                                        static_cast<std::size_t>(line.length)));
    } else if (name == "item") {
        record("item", next_input_item().view());
    } else if (name == "command-line") {
        record("command-line", command_line_text().view());
    } else if (name == "child") {
        suspend_console_for_child();
        write_child_output(decode(argument));
        resume_console_after_child();
    } else if (name == "end") {
        program_end();
    } else {
        std::fprintf(stderr, "unknown demo command: %.*s\n", static_cast<int>(command.size()),
                     command.data());
        std::exit(121);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* default_setting = std::getenv("KEVORTA_DEMO_CONSOLE_DEFAULT");
    const bool terminal_default =
        default_setting != nullptr && std::string_view(default_setting) == "terminal";
    kevorta::start_up(argc, argv,
                      terminal_default ? kevorta::ConsoleDefault::controlling_terminal
                                       : kevorta::ConsoleDefault::headless);
    kevorta::program_start();
    std::vector<std::string> script;
    if (const char* lines = std::getenv("KEVORTA_DEMO_SCRIPT")) {
        std::string_view rest(lines);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            script.emplace_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    } else {
        script.assign(argv + 1, argv + argc);
    }
    for (const auto& command : script) {
        run(command);
    }
    kevorta::program_end();
}
