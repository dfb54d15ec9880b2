// The resident speech driver: a per-user daemon that takes texts over its
// socket, queues them, and speaks them one at a time.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "runtime/host/unique_fd.h"
#include "speech/driver/driver_paths.h"
#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/text_queue.h"
#include "speech/engine/speech_engine.h"

namespace kevorta::speech {

// Makes the listening socket at `paths.socket` (the caller holds the driver
// lock, so whatever file is there is a stale socket of a driver that died).
// Throws std::runtime_error with the reason on failure.
host::UniqueFd listen_at(const RuntimePaths& paths);

// The voices, each loaded on first use and kept (neither engine's loading is
// thread-safe, and festival starts once per process, so this happens in the
// driver, never in a player: every player inherits the voice ready).
class VoiceSet {
  public:
    // Throws std::runtime_error when the voice cannot be loaded.
    const SpeechEngine& voice(const std::string& name);

  private:
    std::map<std::string, std::unique_ptr<SpeechEngine>> voices_;
};

// A process descriptor for the anchored process, checked to be that very
// process; invalid when it has ended (errno ESRCH) or cannot be had.
host::UniqueFd open_anchor(const ProcessAnchor& anchor);

// The load of the SBTALKER that started the driver.
struct FirstLoad {
    std::string node;
    host::UniqueFd process;
    std::string alsa_device;
    pid_t anchor = 0;  // the process the load is tied to
};

// Serves requests until no load is left and every queued text has been
// spoken, or SIGTERM/SIGINT arrives; removes the socket and the lock file
// before it returns. `lock` is the open, locked driver.lock file.
void serve(const RuntimePaths& paths, FirstLoad first, host::UniqueFd listener, host::UniqueFd lock,
           VoiceSet& voices);

// How the driver describes its output, for SBTALKER and HELLO.
std::string describe_output(const DriverSettings& settings);

}  // namespace kevorta::speech
