#include "door/node_identity.h"

#include <stdlib.h>

#include <optional>
#include <string>

#include "runtime/host/environment.h"
#include "runtime/host/process.h"
#include "runtime/log.h"

namespace kevorta {

void export_node_identity() {
    const std::string node_directory = host::current_directory().value_or("?");
    const std::optional<unsigned long long> start = host::process_start_time(host::this_process());
    const std::string value = std::to_string(host::this_process()) + "." +
                              std::to_string(start.value_or(0)) + ":" + node_directory;
    // Without a start time the speech programs key the load by session.
    if (start) {
        (void)::setenv("KEVORTA_NODE", value.c_str(), 1);
    } else {
        (void)::unsetenv("KEVORTA_NODE");
    }
    set_log_node(value);
}

}  // namespace kevorta
