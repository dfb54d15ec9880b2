// Leaving the starting program behind for good.
#pragma once

#include <vector>

namespace kevorta::speech {

enum class ForkSide { original, daemon };

// Starts a daemon: fork, a new session, fork again (so it can never regain a
// controlling terminal), working directory "/", standard handles on
// /dev/null and every descriptor closed but `keep`. The original process
// gets ForkSide::original once the middle process has ended; it never waits
// for the daemon. Throws std::runtime_error when a fork fails.
ForkSide detach(const std::vector<int>& keep);

// Closes every descriptor from 3 up except those in `keep`.
void close_descriptors_except(std::vector<int> keep);

}  // namespace kevorta::speech
