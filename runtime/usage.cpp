// --help and --version: short texts on standard output, then exit 0.
#include "runtime/usage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kevorta {

std::string_view program_version() {
    return KEVORTA_VERSION;
}

void answer_help_or_version(int argc, char** argv, std::string_view program,
                            std::string_view usage) {
    if (argc != 2 || argv[1] == nullptr) {
        return;
    }
    const std::string_view word = argv[1];
    std::string text;
    if (word == "--help") {
        text = usage;
    } else if (word == "--version") {
        text = std::string(program) + " " + std::string(program_version()) + "\n";
    } else {
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // A usage text that could not be written is a failure like any other.
    std::exit(written && std::fflush(stdout) == 0 ? 0 : 1);
}

}  // namespace kevorta
