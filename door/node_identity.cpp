#include "door/node_identity.h"

#include <cstdlib>

#include <optional>
#include <string>

#include "runtime/host/environment.h"
#include "runtime/host/process.h"
#include "runtime/host/process_anchor.h"
#include "runtime/log.h"

namespace kevorta {

void export_node_identity() {
    std::string node_directory = host::current_directory().value_or("?");
    // Started by the logon wrapper in a private copy of the node: the lines
    // name the BBS's node, as the wrapper's own lines do.
    if (const char* logon_node = std::getenv("KEVORTA_LOGON_NODE");
        logon_node != nullptr && *logon_node != '\0') {
        node_directory = logon_node;
    }
    const std::optional<host::ProcessAnchor> anchor = host::anchor_of(host::this_process());
    const std::string value =
        (anchor ? anchor->text() : std::to_string(host::this_process()) + ".0") + ":" +
        node_directory;
    // Without a start time the speech programs key the load by session.
    if (anchor) {
        (void)::setenv("KEVORTA_NODE", value.c_str(), 1);
    } else {
        (void)::unsetenv("KEVORTA_NODE");
    }
    set_log_node(value);
}

}  // namespace kevorta
