#include "speech/engine/flite_engine.h"

#include <flite/flite.h>

#include <memory>
#include <stdexcept>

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

}  // namespace kevorta::speech
