#include "speech/driver/node_key.h"

#include <charconv>
#include <cstdlib>

#include "runtime/host/process.h"

namespace kevorta::speech {
namespace {

template <typename Number>
std::optional<Number> number_of(std::string_view digits) {
    Number value{};
    if (digits.empty()) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string ProcessAnchor::text() const {
    return std::to_string(process) + "." + std::to_string(start_time);
}

std::optional<ProcessAnchor> parse_anchor(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const auto process = number_of<pid_t>(text.substr(0, dot));
    const auto start = number_of<unsigned long long>(text.substr(dot + 1));
    if (!process || *process <= 0 || !start) {
        return std::nullopt;
    }
    return ProcessAnchor{*process, *start};
}

std::optional<ProcessAnchor> anchor_of(pid_t process) {
    if (process <= 0) {
        return std::nullopt;
    }
    const std::optional<unsigned long long> start = host::process_start_time(process);
    if (!start) {
        return std::nullopt;
    }
    return ProcessAnchor{process, *start};
}

std::optional<NodeKey> requesting_node() {
    if (const char* node = std::getenv("KEVORTA_NODE"); node != nullptr) {
        const std::string_view value(node);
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
