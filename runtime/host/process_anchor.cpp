/*
 * Pairs a process id with its start time, so that a later process given the same id does not
 * match. An anchor is built from a running process, turned into text, parsed back, and compared
 * with the start time read anew at each check.
 */
#include "runtime/host/process_anchor.h"

#include <charconv>

#include "runtime/host/process.h"

namespace kevorta::host {

namespace {

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
    // from_chars takes a leading minus for a signed type, so the first character must be a digit.
    // Twenty digits are enough for the largest 64-bit value.
    if (text.empty() || text.size() > 20 || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first non-digit, so "34.5" is refused here.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string ProcessAnchor::text() const {
    return std::to_string(process) + "." + std::to_string(start);
}

std::optional<ProcessAnchor> anchor_of(pid_t process) {
    if (process <= 0) {
        return std::nullopt;
    }
    const std::optional<unsigned long long> start = process_start_time(process);
    if (!start) {
        return std::nullopt;
    }
    return ProcessAnchor{process, *start};
}

std::optional<ProcessAnchor> parse_process_anchor(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const auto process = decimal<pid_t>(text.substr(0, dot));
    const auto start = decimal<unsigned long long>(text.substr(dot + 1));
    if (!process || !start || *process <= 0) {
        return std::nullopt;
    }
    return ProcessAnchor{*process, *start};
}

bool anchor_is_alive(const ProcessAnchor& anchor) {
    const std::optional<unsigned long long> start = process_start_time(anchor.process);
    return start && *start == anchor.start;
}

}  // namespace kevorta::host
