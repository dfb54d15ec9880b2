/*
 * Gathers an engine's streamed chunks into one wave, and picks the engine class for a voice by its
 * row in the voice table.
 */
#include "speech/engine/speech_engine.h"

#include <memory>
#include <string>

#include "speech/engine/festival_engine.h"
#include "speech/engine/flite_engine.h"
#include "speech/engine/voices.h"

namespace kevorta::speech {

Samples SpeechEngine::synthesize(const std::string& text) const {
    Samples samples;
    // Stands only if no chunk arrives: each chunk brings its own rate and overwrites it.
    samples.rate = sample_rate();
    (void)synthesize_in_chunks(text, [&](const std::int16_t* data, std::size_t count, int rate) {
        samples.rate = rate;
        samples.data.insert(samples.data.end(), data, data + count);
        return true;
    });
    return samples;
}

std::unique_ptr<SpeechEngine> load_voice_engine(const std::string& voice) {
    const VoiceEntry* entry = voice_entry(voice);
    // A name without a row goes to FliteEngine too.
    if (entry != nullptr && entry->engine == VoiceEngine::festival) {
        return std::make_unique<FestivalEngine>();
    }
    return std::make_unique<FliteEngine>(voice);
}

}  // namespace kevorta::speech
