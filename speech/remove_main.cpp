// REMOVE: unloads the resident driver once everything queued has been
// spoken; returns when the driver and its files have gone.
#include <cstdio>

#include "runtime/host/descriptor_io.h"
#include "runtime/log.h"
#include "runtime/usage.h"
#include "speech/driver/client.h"
#include "speech/driver/node_key.h"
#include "speech/driver/protocol.h"

namespace kevorta::speech {
namespace {

// Sends one unload request and turns its result into the exit status of the program.
int run() {
    host::ensure_standard_descriptors();
    open_log("REMOVE");
    const std::optional<NodeKey> node = requesting_node();
    // When no node can be determined the field is still sent, with an empty value, and the request
    // goes out all the same.
    const ExchangeResult result =
        exchange_with_driver(verb_unload, encode_request({{"node", node ? node->key : ""}}));
    // A mismatch is only a warning: the status below still decides the outcome.
    if (const std::optional<std::string> mismatch = version_mismatch(result)) {
        std::fprintf(stderr, "REMOVE: %s\n", mismatch->c_str());
        log_event(LogLevel::warning, *mismatch);
    }
    // The driver's answer goes to standard output only on success; otherwise the reason is logged
    // here as a warning.
    if (result.status == ExchangeStatus::ok) {
        std::printf("%s\n", result.text.c_str());
        log_event(LogLevel::info, result.text);
    } else {
        log_event(LogLevel::warning, "speech driver not removed: " + result.text);
    }
    return exit_status_of(result, "REMOVE");
}

}  // namespace
}  // namespace kevorta::speech

// Arguments matter only to the help and version check; run() is not given them.
int main(int argc, char** argv) {
    kevorta::answer_help_or_version(
        argc, argv, "REMOVE",
        "usage: REMOVE\n"
        "Unloads this node's load of the resident speech driver. See ke-vorta(1).\n");
    return kevorta::speech::run();
}
