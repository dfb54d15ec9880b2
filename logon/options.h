// The wrapper's command line.
#pragma once

#include <string>
#include <string_view>

namespace kevorta::logon {

inline constexpr std::string_view usage_text =
    "usage: ke-vorta-logon [--as-is] [--node DIR] [--console DEVICE] [LOCATION] TEMPLATE\n"
    "       ke-vorta-logon --check [--say] [--as-is] [--node DIR] [--console DEVICE] [LOCATION] "
    "TEMPLATE\n"
    "Starts the door for the node's drop file and exits with the door's status;\n"
    "--check is a dry run that says what a logon would say. See ke-vorta-logon(1).\n";

struct Options {
    bool as_is = false;
    bool check = false;
    bool say = false;
    std::string node;           // --node
    std::string console;        // --console, else KEVORTA_CONSOLE
    std::string location;       // LOCATION, else $SBBSNODE, else "."
    std::string template_name;  // TEMPLATE
};

enum class Request { run, help, version, usage_error };

struct ParsedCommandLine {
    Request request = Request::run;
    Options options;
    std::string error;  // for a usage error: what was wrong (may be empty)
};

// Options come first, up to "--" or the first word that is not one; then
// [LOCATION] TEMPLATE. --crlf is taken and changes nothing.
ParsedCommandLine parse_command_line(int argc, char** argv);

}  // namespace kevorta::logon
