// The voices a driver has loaded.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "speech/engine/speech_engine.h"

namespace kevorta::speech {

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

}  // namespace kevorta::speech
