// The terminal the door's screen goes to. In a normal run never the terminal
// the wrapper runs on: that one belongs to the caller, and a hook copied
// from an example run by hand must not draw there. A sysop trying a node
// with --check may name it.
#pragma once

#include <string>

namespace kevorta::logon {

struct ConsoleChoice {
    std::string console;  // KEVORTA_CONSOLE for the door: a device, or "none"
    std::string note;     // why a named console is not used, for the log
};

// `named` is --console or KEVORTA_CONSOLE (empty: none).
ConsoleChoice choose_console(const std::string& named, bool checking);

}  // namespace kevorta::logon
