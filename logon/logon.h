// What one run of the wrapper knows once its command line and node are found.
#pragma once

#include <string>

#include "logon/node_files.h"
#include "logon/options.h"
#include "runtime/host/process_anchor.h"

namespace kevorta::logon {

struct Logon {
    Options options;
    NodeFiles files;
    std::string own_directory;   // where the wrapper, the door and kvcommand are
    std::string door;            // the door's host path
    std::string speech_package;  // the speech package's directory; empty when missing
    host::ProcessAnchor anchor;  // this wrapper, as its private directories are named
    std::string runtime_directory;
};

// The environment variable with which the wrapper, started as a command
// processor ("/C text"), does nothing: the door's commands in a dry run.
inline constexpr const char* null_commands_variable = "KEVORTA_LOGON_NULL_COMMANDS";

// The variable naming the BBS's node for the door's log lines.
inline constexpr const char* logon_node_variable = "KEVORTA_LOGON_NODE";

}  // namespace kevorta::logon
