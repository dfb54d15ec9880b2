// What lives for a whole kvcommand run, and where one command reads and
// writes.
#pragma once

#include <string>

#include "command/shell_environment.h"

namespace kevorta::command {

struct Session {
    explicit Session(const char* const* variables) : environment(variables) {}

    ShellEnvironment environment;
    // The directory kvcommand itself was started from: the bundled speech
    // package is looked for beside it.
    std::string own_directory;
    bool echo_on = true;
    bool exit_requested = false;
};

// The descriptors of one command. Messages always go to `error`: DOS
// redirects standard output only.
struct Streams {
    int input = 0;
    int output = 1;
    int error = 2;
};

}  // namespace kevorta::command
