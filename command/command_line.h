// One DOS command line once it has been taken apart: the commands joined by
// `|`, each with its name, its argument text and its redirections.
#pragma once

#include <string>
#include <vector>

namespace kevorta::command {

enum class RedirectionKind {
    input,   // <file
    output,  // >file
    append,  // >>file
};

struct Redirection {
    RedirectionKind kind = RedirectionKind::input;
    std::string file;  // the DOS name as written, quotes removed

    bool operator==(const Redirection&) const = default;
};

struct SimpleCommand {
    // As written (quotes removed); empty for a line of redirections only.
    std::string name;
    // Everything after the name with the redirections cut out, starting with
    // the character that ended the name: what DOS hands a program as its
    // command tail, and what ECHO and SET read.
    std::string tail;
    // The tail split at blanks and tabs; double quotes group and are removed.
    std::vector<std::string> arguments;
    // In the order written; for each direction the last one is used.
    std::vector<Redirection> redirections;

    bool operator==(const SimpleCommand&) const = default;
};

struct CommandLine {
    std::vector<SimpleCommand> commands;  // joined by `|`; none for an empty line
    bool syntax_error = false;            // a sign without a file, an empty pipe stage

    bool operator==(const CommandLine&) const = default;
};

}  // namespace kevorta::command
