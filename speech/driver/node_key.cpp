/*
 * Finds the asking node by trying the variable, the session leader and the parent in turn; the
 * first that yields an anchor wins, and nothing comes back when none does.
 */
#include "speech/driver/node_key.h"

#include <cstdlib>

#include "runtime/host/process.h"

namespace kevorta::speech {

std::optional<NodeKey> requesting_node() {
    if (const char* node = std::getenv("KEVORTA_NODE"); node != nullptr) {
        const std::string_view value(node);
        // Splits at the first colon only: "812.5541:/n:1" has anchor 812.5541 and the whole value
        // as key.
        const std::size_t colon = value.find(':');
        if (colon != std::string_view::npos) {
            if (const auto anchor = parse_anchor(value.substr(0, colon))) {
                return NodeKey{std::string(value), *anchor};
            }
        }
    }
    const pid_t session = host::session_leader();
    if (const auto leader = anchor_of(session)) {
        return NodeKey{"session " + leader->text(), *leader};
    }
    if (const auto parent = anchor_of(host::parent_process())) {
        return NodeKey{"process " + parent->text(), *parent};
    }
    return std::nullopt;
}

}  // namespace kevorta::speech
