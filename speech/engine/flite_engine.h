// CMU Flite behind a small interface: one voice, text in, samples out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cst_voice_struct;

namespace kevorta::speech {

struct Samples {
    std::vector<std::int16_t> data;  // mono, 16-bit
    int rate = 0;                    // samples per second
};

class FliteEngine {
  public:
    // Registers the named voice (see known_voices) with the engine. Flite's
    // registration is not thread-safe, so this happens once, before any
    // synthesis. Throws std::runtime_error for an unknown voice.
    explicit FliteEngine(const std::string& voice);
    FliteEngine(const FliteEngine&) = delete;
    FliteEngine& operator=(const FliteEngine&) = delete;

    // Speaks plain ASCII text (see clean_text): flite_text_to_wave reads no
    // markup. Throws std::runtime_error when the engine gives no wave.
    Samples synthesize(const std::string& text) const;

    // The words the engine will say for `text`: its utterance's Word
    // relation after its own text analysis (numbers, letters spelled out,
    // punctuation dropped), lower case, in order. Nothing is synthesised.
    std::vector<std::string> engine_words(const std::string& text) const;

    const std::string& voice() const { return voice_; }

  private:
    std::string voice_;
    cst_voice_struct* engine_voice_ = nullptr;  // owned by the engine's voice list
};

}  // namespace kevorta::speech
