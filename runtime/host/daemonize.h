// Leaving the starting program behind for good.
#pragma once

#include <string_view>
#include <vector>

namespace kevorta::host {

enum class ForkSide { original, daemon };

// Starts a daemon: fork, a new session, fork again (so it can never regain a
// controlling terminal), working directory "/", standard handles on
// /dev/null and every descriptor closed but `keep`. The original process
// gets ForkSide::original once the middle process has ended; it never waits
// for the daemon. Throws std::runtime_error ("cannot start <what>") when a
// fork fails.
ForkSide detach(const std::vector<int>& keep, std::string_view what);

}  // namespace kevorta::host
