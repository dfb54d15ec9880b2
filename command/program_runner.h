// Starting a program directly (no shell reads its line) and waiting for it.
#pragma once

#include <string>
#include <vector>

#include "command/session.h"

namespace kevorta::command {

struct ProgramOutcome {
    bool started = false;
    int errno_value = 0;  // why it did not start
    int status = 0;       // its exit status; 128 + the signal that ended it
};

// Runs `program` with `arguments` (argument 0 included) and `environment`,
// its standard input, output and error from `streams` and no other
// descriptor of ours, every signal at its default disposition. A
// termination request that reaches us meanwhile is passed on to it.
ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const Streams& streams);

}  // namespace kevorta::command
