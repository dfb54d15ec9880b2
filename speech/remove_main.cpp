// REMOVE: unloads the resident driver once everything queued has been
// spoken; returns when the driver and its files have gone.
#include <cstdio>

#include "runtime/log.h"
#include "speech/driver/client.h"
#include "speech/driver/fd_io.h"
#include "speech/driver/node_key.h"
#include "speech/driver/protocol.h"

namespace kevorta::speech {
namespace {

int run() {
    ensure_standard_descriptors();
    open_log("REMOVE");
    const std::optional<NodeKey> node = requesting_node();
    const ExchangeResult result =
        exchange_with_driver(verb_unload, encode_fields({{"node", node ? node->key : ""}}));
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

int main() {
    return kevorta::speech::run();
}
