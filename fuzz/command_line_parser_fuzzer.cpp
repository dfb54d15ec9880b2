// Feeds arbitrary bytes to the command-line parser and checks what must hold
// for every line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command/command_line_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const kevorta::command::CommandLine parsed = kevorta::command::parse_command_line(line);
    if (parsed.syntax_error && !parsed.commands.empty()) {
        std::abort();
    }
    for (const auto& command : parsed.commands) {
        // Nothing after a line end may reach a command.
        for (const char c : command.tail) {
            if (c == '\n' || c == '\r' || c == '\0') {
                std::abort();
            }
        }
        for (const auto& redirection : command.redirections) {
            if (redirection.file.empty()) {
                std::abort();
            }
        }
        if (command.tail.size() > size || command.name.size() > size) {
            std::abort();
        }
    }
    return 0;
}
