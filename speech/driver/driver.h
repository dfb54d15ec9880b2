// The resident speech driver: a per-user daemon that takes texts over its
// socket, queues them, and speaks them one at a time.
#pragma once

#include <string>

#include "runtime/host/unique_fd.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/runtime_directory.h"
#include "speech/engine/flite_engine.h"

namespace kevorta::speech {

// Makes the listening socket at `paths.socket` (the caller holds the driver
// lock, so whatever file is there is a stale socket of a driver that died).
// Throws std::runtime_error with the reason on failure.
host::UniqueFd listen_at(const RuntimePaths& paths);

// Serves requests until an UNLOAD has been answered or SIGTERM/SIGINT
// arrives; removes the socket and the lock file before it returns.
// `lock` is the open, locked driver.lock file.
void serve(const RuntimePaths& paths, const DriverSettings& settings, const FliteEngine& engine,
           host::UniqueFd listener, host::UniqueFd lock);

// How the driver describes its output, for SBTALKER and HELLO.
std::string describe_output(const DriverSettings& settings);

}  // namespace kevorta::speech
