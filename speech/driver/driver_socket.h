// The driver's listening socket in its runtime directory.
#pragma once

#include "runtime/host/unique_fd.h"
#include "speech/driver/driver_paths.h"

namespace kevorta::speech {

// Makes the listening socket at `paths.socket` (the caller holds the driver
// lock, so whatever file is there is a stale socket of a driver that died).
// Throws std::runtime_error with the reason on failure.
host::UniqueFd listen_at(const RuntimePaths& paths);

}  // namespace kevorta::speech
