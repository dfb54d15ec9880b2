#include "speech/engine/flite_engine.h"

#include <dlfcn.h>
#include <flite/flite.h>

#include <stdexcept>

namespace kevorta::speech {
namespace {

// The engine itself is loaded with the first voice too: SBTALKER that finds
// a driver running, READ and REMOVE never synthesise. Kept loaded.
struct FliteLibrary {
    decltype(&flite_init) init = nullptr;
    decltype(&flite_text_to_wave) text_to_wave = nullptr;
    decltype(&delete_wave) free_wave = nullptr;
};

void* open_library(const std::string& name, const std::string& what) {
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("the speech engine could not load " + what + " (" +
                                 (reason ? reason : name) + ")");
    }
    return handle;
}

template <typename Function>
void find(void* handle, const char* symbol, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, symbol));
    if (function == nullptr) {
        throw std::runtime_error(std::string("the speech engine has no ") + symbol);
    }
}

const FliteLibrary& flite_library() {
    static const FliteLibrary library = [] {
        FliteLibrary loaded;
        void* handle = open_library("libflite.so.1", "its library");
        find(handle, "flite_init", loaded.init);
        find(handle, "flite_text_to_wave", loaded.text_to_wave);
        find(handle, "delete_wave", loaded.free_wave);
        loaded.init();
        return loaded;
    }();
    return library;
}

struct WaveDeleter {
    void operator()(cst_wave* wave) const { flite_library().free_wave(wave); }
};

// Only these names are ever turned into a library name: the voice comes
// from a setting, and must not choose what is loaded.
const char* const voice_names[] = {"slt", "kal16", "rms", "awb"};

cst_voice* load_voice(const std::string& name) {
    bool known = false;
    for (const char* voice : voice_names) {
        known = known || name == voice;
    }
    if (!known) {
        throw std::runtime_error("unknown voice " + name);
    }
    flite_library();
    // Kept loaded: the voice's data lives in the library.
    void* handle = open_library("libflite_cmu_us_" + name + ".so.1", "voice " + name);
    using Register = cst_voice* (*)(const char*);
    const std::string function = "register_cmu_us_" + name;
    const auto register_voice = reinterpret_cast<Register>(::dlsym(handle, function.c_str()));
    cst_voice* voice = register_voice != nullptr ? register_voice(nullptr) : nullptr;
    if (voice == nullptr) {
        throw std::runtime_error("the speech engine could not load voice " + name);
    }
    return voice;
}

}  // namespace

Samples FliteVoice::synthesize(const std::string& text) const {
    std::unique_ptr<cst_wave, WaveDeleter> wave(
        flite_library().text_to_wave(text.c_str(), engine_voice_));
    if (!wave || wave->num_channels != 1 || wave->sample_rate <= 0 || wave->num_samples < 0) {
        throw std::runtime_error("the speech engine produced no sound");
    }
    Samples samples;
    samples.rate = wave->sample_rate;
    samples.data.assign(wave->samples, wave->samples + wave->num_samples);
    return samples;
}

FliteEngine::FliteEngine(const std::string& voice) {
    default_voice_ = &voice_for(voice);
}

Samples FliteEngine::synthesize(const std::string& text) const {
    return default_voice_->synthesize(text);
}

const FliteVoice& FliteEngine::voice_for(const std::string& name) const {
    const std::lock_guard<std::mutex> held(loading_);
    auto found = voices_.find(name);
    if (found == voices_.end()) {
        found = voices_.emplace(name, std::make_unique<FliteVoice>(name, load_voice(name))).first;
    }
    return *found->second;
}

}  // namespace kevorta::speech
