// Who asks the driver: the node a request comes from, and the process whose
// life a load of that node is tied to.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "runtime/host/process_anchor.h"

namespace kevorta::speech {

// A process named so that a later process with the same id is not taken
// for it, "<pid>.<start time>": the runtime's own.
using ProcessAnchor = host::ProcessAnchor;
using host::anchor_of;

inline std::optional<ProcessAnchor> parse_anchor(std::string_view text) {
    return host::parse_process_anchor(text);
}

struct NodeKey {
    std::string key;       // what loads and log lines are keyed by
    ProcessAnchor anchor;  // a load of this key lasts while this process lives
};

// The requesting node: KEVORTA_NODE ("<pid>.<start time>:<node directory>",
// set by the door, whose process is the anchor) when it is set and well
// formed; otherwise the shell session that ran the program (its leader, or
// the program's parent when the leader has gone).
std::optional<NodeKey> requesting_node();

}  // namespace kevorta::speech
