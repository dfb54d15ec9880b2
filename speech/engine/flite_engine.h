// CMU Flite behind the engine interface, in one of its voices. Each voice is
// a shared library of its own, loaded when it is first asked for and kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/engine/speech_engine.h"

struct cst_voice_struct;

namespace kevorta::speech {

// One loaded voice.
class FliteVoice {
  public:
    FliteVoice(std::string name, cst_voice_struct* engine_voice)
        : name_(std::move(name)), engine_voice_(engine_voice) {}

    // Speaks plain ASCII text (see clean_text): flite_text_to_wave reads no
    // markup. Throws std::runtime_error when the engine gives no wave.
    Samples synthesize(const std::string& text) const;

    // The same samples, handed to `chunk` in order while the engine makes
    // them (the first ones well before the whole wave is done). `chunk`
    // returns false to stop. Returns how many samples were handed on. Sets
    // a feature of the voice for the call: not for a voice in use elsewhere
    // at the same time. Throws like synthesize().
    using SampleChunk = SpeechEngine::SampleChunk;
    std::size_t synthesize_in_chunks(const std::string& text, const SampleChunk& chunk) const;

    // The words the engine will say for `text`: its utterance's Word
    // relation after its own text analysis (numbers, letters spelled out,
    // punctuation dropped), lower case, in order. Nothing is synthesised.
    std::vector<std::string> engine_words(const std::string& text) const;

    const std::string& name() const { return name_; }

    // The rate its samples will have, as the voice declares it; 0 when it
    // does not say.
    int sample_rate() const;

  private:
    std::string name_;
    cst_voice_struct* engine_voice_;  // owned by the voice's library, never unloaded
};

// Loads the engine's own library, and no voice: what every voice needs.
// Throws std::runtime_error when it cannot be had.
void load_speech_engine();

class FliteEngine : public SpeechEngine {
  public:
    // Loads the named voice (see known_voices) as this engine's own. Throws
    // std::runtime_error for an unknown voice or one that cannot be loaded.
    explicit FliteEngine(const std::string& voice);
    FliteEngine(const FliteEngine&) = delete;
    FliteEngine& operator=(const FliteEngine&) = delete;

    // In the engine's own voice.
    Samples synthesize(const std::string& text) const override;
    std::size_t synthesize_in_chunks(const std::string& text,
                                     const SampleChunk& chunk) const override {
        return default_voice_->synthesize_in_chunks(text, chunk);
    }
    std::vector<std::string> engine_words(const std::string& text) const override;

    const std::string& voice() const override { return default_voice_->name(); }
    int sample_rate() const override { return default_voice_->sample_rate(); }

    // The named voice, loaded on first use and kept for every later text.
    // Flite's registration is not thread-safe: loads are serialised here,
    // and a voice loaded in a forked child is that child's alone, so load
    // it before forking. Throws std::runtime_error like the constructor.
    const FliteVoice& voice_for(const std::string& name) const;

  private:
    mutable std::mutex loading_;
    mutable std::map<std::string, std::unique_ptr<FliteVoice>> voices_;
    const FliteVoice* default_voice_ = nullptr;
};

}  // namespace kevorta::speech
