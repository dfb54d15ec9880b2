// A process named so that a later process with the same id is not taken for
// it: "<pid>.<start time>". The door names itself so in KEVORTA_NODE, and
// the logon wrapper names its private node so.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kevorta::host {

struct ProcessAnchor {
    pid_t process = 0;
    unsigned long long start = 0;  // clock ticks since boot, as process_start_time gives

    std::string text() const;
};

// The anchor of a running process; nothing when it has gone.
std::optional<ProcessAnchor> anchor_of(pid_t process);

// "<pid>.<start time>", both plain decimal numbers; nothing for any other text.
std::optional<ProcessAnchor> parse_process_anchor(std::string_view text);

// Whether the process the anchor names still runs (the same id with the
// same start time).
bool anchor_is_alive(const ProcessAnchor& anchor);

}  // namespace kevorta::host
