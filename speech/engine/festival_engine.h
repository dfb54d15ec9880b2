// Festival's HTS voice behind the engine interface. The festival library is
// a module of its own (festival_module.h), loaded and started once per
// process, when the voice is first asked for: a program that never speaks
// it never carries festival.
#pragma once

#include <string>
#include <vector>

#include "speech/engine/speech_engine.h"
#include "speech/engine/voices.h"

namespace kevorta::speech {

// The voice setting's name for it, and what it is in festival.
inline constexpr std::string_view festival_hts_voice = first_voice_of(VoiceEngine::festival);

// Enough for the longest piece of text (see max_utterance_characters) with
// room to spare: 300 characters of single letters, the most items a piece
// can make, are spoken with 150,000. Every cell is cleared when festival
// starts, at each logon, and each is copied in a process forked to speak
// once the collector has marked it: twice this costs a logon some 12 ms,
// festival's own default, twenty times this, some 280 MB more.
inline constexpr long festival_heap_cells = 500'000;

// The module as installed beside the running program.
std::string festival_module_of_this_program();

class FestivalEngine : public SpeechEngine {
  public:
    // Loads the module at `module_path` and starts festival with the voice.
    // Throws std::runtime_error with the reason when festival, the voice or
    // the module cannot be had.
    explicit FestivalEngine(const std::string& module_path = festival_module_of_this_program());
    FestivalEngine(const FestivalEngine&) = delete;
    FestivalEngine& operator=(const FestivalEngine&) = delete;

    const std::string& voice() const override { return voice_; }
    int sample_rate() const override { return rate_; }
    std::size_t synthesize_in_chunks(const std::string& text,
                                     const SampleChunk& chunk) const override;
    std::vector<std::string> engine_words(const std::string& text) const override;
    std::vector<int> descriptors() const override { return descriptors_; }
    void forked() const override;

  private:
    std::string voice_{festival_hts_voice};
    int rate_ = 0;
    std::vector<int> descriptors_;
};

}  // namespace kevorta::speech
