// What every voice offers, whichever engine speaks it: text in, samples out
// as they are made, and the words the engine will say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kevorta::speech {

struct Samples {
    std::vector<std::int16_t> data;  // mono, 16-bit
    int rate = 0;                    // samples per second
};

class SpeechEngine {
  public:
    virtual ~SpeechEngine() = default;

    // The voice's name, as the voice setting gives it.
    virtual const std::string& voice() const = 0;

    // The rate its samples will have, as the voice declares it; 0 when it
    // does not say.
    virtual int sample_rate() const = 0;

    // Speaks plain ASCII text (see clean_text), handing the samples to
    // `chunk` in order as soon as the engine has made them. `chunk` returns
    // false to stop. Returns how many samples were handed on. Throws
    // std::runtime_error with the engine's reason when it gives no sound.
    // Not for two texts at once: the engines keep state of their own.
    using SampleChunk = std::function<bool(const std::int16_t*, std::size_t, int rate)>;
    virtual std::size_t synthesize_in_chunks(const std::string& text,
                                             const SampleChunk& chunk) const = 0;

    // The whole wave at once.
    virtual Samples synthesize(const std::string& text) const;

    // The descriptors the engine keeps open and uses while it speaks
    // (festival looks its lexicon up in an open file and writes its debug
    // lines to /dev/null): a process forked to speak keeps them, and gives
    // their numbers to nothing else.
    virtual std::vector<int> descriptors() const { return {}; }

    // Called first thing in a process forked to speak: those files are
    // opened again there, so that two processes reading at once do not
    // move each other's place in them.
    virtual void forked() const {}

    // The words the engine will say for `text`: its own text analysis
    // (numbers, letters spelled out, punctuation dropped), lower case, in
    // order. Nothing is synthesised.
    virtual std::vector<std::string> engine_words(const std::string& text) const = 0;
};

// Loads the named voice (see known_voices) with the engine that speaks it.
// Throws std::runtime_error for an unknown voice, or with the reason when
// its engine or its data cannot be had.
std::unique_ptr<SpeechEngine> load_voice_engine(const std::string& voice);

}  // namespace kevorta::speech
