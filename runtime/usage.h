// --help and --version, the same way for every program we ship.
#pragma once

#include <string_view>

namespace kevorta {

// The version of this build ("2.0.0").
std::string_view program_version();

// When the whole command line is exactly "--help" or exactly "--version",
// writes `usage` (the short usage text, its own line ends included) or
// "<program> <version>" to standard output and ends the program with
// status 0. Anything else, "--help" among other words included, returns
// without a trace: for the door and the setup it is a template or an answer.
void answer_help_or_version(int argc, char** argv, std::string_view program,
                            std::string_view usage);

}  // namespace kevorta
