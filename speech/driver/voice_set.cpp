/*
 * Looks a voice up by name and loads it on a miss; a load that throws stores nothing, so asking
 * again retries.
 */
#include "speech/driver/voice_set.h"

namespace kevorta::speech {

const SpeechEngine& VoiceSet::voice(const std::string& name) {
    const auto found = voices_.find(name);
    if (found != voices_.end()) {
        return *found->second;
    }
    std::unique_ptr<SpeechEngine> engine = load_voice_engine(name);
    const SpeechEngine& loaded = *engine;
    voices_[name] = std::move(engine);
    return loaded;
}

}  // namespace kevorta::speech
