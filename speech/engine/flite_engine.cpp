#include "speech/engine/flite_engine.h"

#include <flite/flite.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
cst_voice* register_cmu_us_slt(const char* voice_directory);
cst_voice* register_cmu_us_kal16(const char* voice_directory);
cst_voice* register_cmu_us_rms(const char* voice_directory);
cst_voice* register_cmu_us_awb(const char* voice_directory);
}

namespace kevorta::speech {
namespace {

struct WaveDeleter {
    void operator()(cst_wave* wave) const { delete_wave(wave); }
};

struct UtteranceDeleter {
    void operator()(cst_utterance* utterance) const { delete_utterance(utterance); }
};

// The first steps of the engine's own synthesis: tokens, then words.
const cst_synth_module text_analysis[] = {
    {"tokenizer_func", default_tokenization},
    {"textanalysis_func", default_textanalysis},
    {nullptr, nullptr},
};

cst_voice* register_voice(const std::string& voice) {
    if (voice == "slt") {
        return register_cmu_us_slt(nullptr);
    }
    if (voice == "kal16") {
        return register_cmu_us_kal16(nullptr);
    }
    if (voice == "rms") {
        return register_cmu_us_rms(nullptr);
    }
    if (voice == "awb") {
        return register_cmu_us_awb(nullptr);
    }
    throw std::runtime_error("unknown voice " + voice);
}

}  // namespace

FliteEngine::FliteEngine(const std::string& voice) : voice_(voice) {
    flite_init();
    engine_voice_ = register_voice(voice);
    if (engine_voice_ == nullptr) {
        throw std::runtime_error("the speech engine could not load voice " + voice);
    }
}

Samples FliteEngine::synthesize(const std::string& text) const {
    std::unique_ptr<cst_wave, WaveDeleter> wave(flite_text_to_wave(text.c_str(), engine_voice_));
    if (!wave || wave->num_channels != 1 || wave->sample_rate <= 0 || wave->num_samples < 0) {
        throw std::runtime_error("the speech engine produced no sound");
    }
    Samples samples;
    samples.rate = wave->sample_rate;
    samples.data.assign(wave->samples, wave->samples + wave->num_samples);
    return samples;
}

std::vector<std::string> FliteEngine::engine_words(const std::string& text) const {
    std::unique_ptr<cst_utterance, UtteranceDeleter> utterance(new_utterance());
    utt_set_input_text(utterance.get(), text.c_str());
    if (utt_init(utterance.get(), engine_voice_) == nullptr ||
        apply_synth_method(utterance.get(), text_analysis) == nullptr) {
        throw std::runtime_error("the speech engine could not read the text");
    }
    std::vector<std::string> words;
    for (const cst_item* word = utt_rel_head(utterance.get(), "Word"); word != nullptr;
         word = item_next(word)) {
        words.emplace_back(item_name(word));
    }
    return words;
}

}  // namespace kevorta::speech
