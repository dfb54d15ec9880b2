// Signal dispositions changed through one door, so that a child can be
// started with only those put back to their defaults (see start_child).
#pragma once

#include <signal.h>

#include <cstdint>

namespace kevorta::host {

// sigaction(2), remembering that `number` no longer has the disposition it
// had when the program started. Every change of ours goes through here.
int change_signal_action(int number, const struct sigaction* action, struct sigaction* previous);

// Signals whose disposition may differ from the default: those changed
// through change_signal_action, and those this program found ignored or
// caught when it first asked (bit number - 1 for signal `number`).
std::uint64_t changed_signals();

}  // namespace kevorta::host
