/*
 * Speaks text through CMU Flite, whose library and voices are opened with dlopen at run time. One
 * table of function pointers is filled on first use and shared by everything here; a voice is
 * registered through its own library and then kept in the engine's map, under a lock. Text becomes
 * either a finished wave that is copied out, or runs of samples handed on by a streaming callback,
 * with the finished wave supplying whatever was not streamed. Listing words runs just the text
 * analysis and reads the utterance's words.
 */
#include "speech/engine/flite_engine.h"

#include <dlfcn.h>
#include <flite/flite.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/engine/voices.h"

namespace kevorta::speech {
namespace {

// The engine itself is loaded with the first voice too: SBTALKER that finds
// a driver running, READ and REMOVE never synthesise. Kept loaded.
struct FliteLibrary {
    // The types come from Flite's own header. decltype does not evaluate its operand, so naming
    // the functions here creates no link-time need for the library.
    decltype(&flite_init) init = nullptr;
    decltype(&flite_text_to_wave) text_to_wave = nullptr;
    decltype(&delete_wave) free_wave = nullptr;
    decltype(&get_param_int) parameter = nullptr;
    // The engine's samples handed on while it makes them.
    decltype(&new_audio_streaming_info) make_streaming = nullptr;
    decltype(&audio_streaming_info_val) streaming_value = nullptr;
    decltype(&feat_set) set_feature = nullptr;
    decltype(&feat_remove) remove_feature = nullptr;
    // The engine's own text analysis, for the words it will say.
    decltype(&new_utterance) make_utterance = nullptr;
    decltype(&delete_utterance) free_utterance = nullptr;
    decltype(&utt_set_input_text) set_input_text = nullptr;
    decltype(&utt_init) init_utterance = nullptr;
    decltype(&apply_synth_method) apply_method = nullptr;
    decltype(&utt_relation) relation = nullptr;
    decltype(&relation_head) head = nullptr;
    decltype(&item_next) next = nullptr;
    decltype(&item_feat_string) feature_string = nullptr;
    decltype(&default_tokenization) tokenization = nullptr;
    decltype(&default_textanalysis) text_analysis = nullptr;
};

void* open_library(const std::string& name, const std::string& what) {
    // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later; they
    // are reached through this handle.
    void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() clears its message as it returns it, so it is read once and kept. When it has
        // none, the library's name stands in.
        const char* reason = ::dlerror();
        throw std::runtime_error("the speech engine could not load " + what + " (" +
                                 (reason ? reason : name) + ")");
    }
    return handle;
}

// `Function` is deduced from the field passed in, so the cast gives exactly that field's type. A
// missing symbol throws, so a table that is returned holds no null pointer.
template <typename Function>
void find(void* handle, const char* symbol, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, symbol));
    if (function == nullptr) {
        throw std::runtime_error(std::string("the speech engine has no ") + symbol);
    }
}

const FliteLibrary& flite_library() {
    // The language runs this initialiser once, even with several threads arriving together. If it
    // throws, the static stays unset and the next call tries again from the start.
    static const FliteLibrary library = [] {
        FliteLibrary loaded;
        void* handle = open_library("libflite.so.1", "its library");
        find(handle, "flite_init", loaded.init);
        find(handle, "flite_text_to_wave", loaded.text_to_wave);
        find(handle, "delete_wave", loaded.free_wave);
        find(handle, "get_param_int", loaded.parameter);
        find(handle, "new_audio_streaming_info", loaded.make_streaming);
        find(handle, "audio_streaming_info_val", loaded.streaming_value);
        find(handle, "feat_set", loaded.set_feature);
        find(handle, "feat_remove", loaded.remove_feature);
        find(handle, "new_utterance", loaded.make_utterance);
        find(handle, "delete_utterance", loaded.free_utterance);
        find(handle, "utt_set_input_text", loaded.set_input_text);
        find(handle, "utt_init", loaded.init_utterance);
        find(handle, "apply_synth_method", loaded.apply_method);
        find(handle, "utt_relation", loaded.relation);
        find(handle, "relation_head", loaded.head);
        find(handle, "item_next", loaded.next);
        find(handle, "item_feat_string", loaded.feature_string);
        find(handle, "default_tokenization", loaded.tokenization);
        find(handle, "default_textanalysis", loaded.text_analysis);
        // Last, once every symbol has been found: a library that lacks one throws before the
        // engine is initialised.
        loaded.init();
        return loaded;
    }();
    return library;
}

// The wave was allocated inside the library and goes back to the library's own function.
// unique_ptr skips the call for a null wave.
struct WaveDeleter {
    void operator()(cst_wave* wave) const { flite_library().free_wave(wave); }
};

struct UtteranceDeleter {
    void operator()(cst_utterance* utterance) const { flite_library().free_utterance(utterance); }
};

cst_voice* load_voice(const std::string& name) {
    // Only the table's flite voices are ever turned into a library name: the
    // voice comes from a setting, and must not choose what is loaded.
    const VoiceEntry* entry = voice_entry(name);
    if (entry == nullptr || entry->engine != VoiceEngine::flite) {
        throw std::runtime_error("unknown voice " + name);
    }
    // The engine must be loaded and initialised before a voice registers with it.
    flite_library();
    // Kept loaded: the voice's data lives in the library.
    void* handle = open_library("libflite_cmu_us_" + name + ".so.1", "voice " + name);
    using Register = cst_voice* (*)(const char*);
    // For a name like "slt" the library is libflite_cmu_us_slt.so.1 and the function
    // register_cmu_us_slt.
    const std::string function = "register_cmu_us_" + name;
    const auto register_voice = reinterpret_cast<Register>(::dlsym(handle, function.c_str()));
    cst_voice* voice = register_voice != nullptr ? register_voice(nullptr) : nullptr;
    // A library without the function and a registration that gives no voice both end here.
    if (voice == nullptr) {
        throw std::runtime_error("the speech engine could not load voice " + name);
    }
    return voice;
}

}  // namespace

Samples FliteVoice::synthesize(const std::string& text) const {
    std::unique_ptr<cst_wave, WaveDeleter> wave(
        flite_library().text_to_wave(text.c_str(), engine_voice_));
    // Samples are taken as one channel, one value per sample. A negative count would turn the copy
    // below into a reversed range.
    if (!wave || wave->num_channels != 1 || wave->sample_rate <= 0 || wave->num_samples < 0) {
        throw std::runtime_error("the speech engine produced no sound");
    }
    Samples samples;
    samples.rate = wave->sample_rate;
    // Copied, because the wave is freed when this method returns.
    samples.data.assign(wave->samples, wave->samples + wave->num_samples);
    return samples;
}

namespace {

// What the engine's streaming callback hands on to.
struct Streaming {
    // Points at the caller's function, so it is valid just for the one synthesize_in_chunks()
    // call.
    const FliteVoice::SampleChunk* chunk;
    // Samples the caller has accepted, which is also the index at which the next run has to start.
    std::size_t handed_on = 0;
    bool stopped = false;
};

int stream_chunk(const cst_wave* wave, int start, int size, int /*last*/,
                 cst_audio_streaming_info* info) {
    auto& streaming = *static_cast<Streaming*>(info->userdata);
    // Only samples not yet handed on, in order: a run that does not follow
    // on waits for the whole wave.
    if (streaming.stopped || start < 0 || size <= 0 ||
        static_cast<std::size_t>(start) != streaming.handed_on || wave->num_channels != 1 ||
        wave->sample_rate <= 0) {
        // With 2048 samples handed on, a run starting at 2048 passes and one starting at 4096 is
        // skipped. The count then stays at 2048, so nothing goes out twice or out of order; the
        // engine carries on, and the finished wave fills the gap.
        return CST_AUDIO_STREAM_CONT;
    }
    if (!(*streaming.chunk)(wave->samples + start, static_cast<std::size_t>(size),
                            wave->sample_rate)) {
        // The refused run is not added to `handed_on`, so the count returned covers accepted
        // samples alone.
        streaming.stopped = true;
        return CST_AUDIO_STREAM_STOP;
    }
    streaming.handed_on += static_cast<std::size_t>(size);
    return CST_AUDIO_STREAM_CONT;
}

}  // namespace

std::size_t FliteVoice::synthesize_in_chunks(const std::string& text,
                                             const SampleChunk& chunk) const {
    const FliteLibrary& library = flite_library();
    Streaming streaming{&chunk};
    cst_audio_streaming_info* info = library.make_streaming();
    // About an eighth of a second: the first come a few milliseconds after
    // the engine starts its wave, and a piece is a handful of runs.
    info->min_buffsize = 2048;
    info->asc = stream_chunk;
    info->userdata = &streaming;
    // The feature owns the streaming information and frees it when removed.
    library.set_feature(engine_voice_->features, "streaming_info", library.streaming_value(info));
    // Runs on every way out, exceptions included. Otherwise the voice would keep a pointer to this
    // call's `streaming` and a later synthesis would call back into a dead stack frame.
    struct Removal {
        const FliteLibrary& library;
        cst_voice* voice;
        ~Removal() { library.remove_feature(voice->features, "streaming_info"); }
    } removal{library, engine_voice_};
    std::unique_ptr<cst_wave, WaveDeleter> wave(library.text_to_wave(text.c_str(), engine_voice_));
    // Comes before the checks on the wave: a stop the caller asked for is no error, whatever the
    // engine returned.
    if (streaming.stopped) {
        return streaming.handed_on;
    }
    // A wave shorter than what was already handed on is refused too, since the unsigned
    // subtraction below would wrap round.
    if (!wave || wave->num_channels != 1 || wave->sample_rate <= 0 || wave->num_samples < 0 ||
        static_cast<std::size_t>(wave->num_samples) < streaming.handed_on) {
        throw std::runtime_error("the speech engine produced no sound");
    }
    // What a voice did not stream comes now.
    const auto total = static_cast<std::size_t>(wave->num_samples);
    // For a wave of 50000 samples with 49152 streamed, the last 848 go out here. If nothing was
    // streamed, the whole wave goes as one chunk.
    if (total > streaming.handed_on) {
        if (!chunk(wave->samples + streaming.handed_on, total - streaming.handed_on,
                   wave->sample_rate)) {
            return streaming.handed_on;
        }
    }
    return total;
}

std::vector<std::string> FliteVoice::engine_words(const std::string& text) const {
    const FliteLibrary& library = flite_library();
    // The first steps of the engine's own synthesis: tokens, then words.
    const cst_synth_module text_analysis[] = {
        {"tokenizer_func", library.tokenization},
        {"textanalysis_func", library.text_analysis},
        {nullptr, nullptr},
    };
    std::unique_ptr<cst_utterance, UtteranceDeleter> utterance(library.make_utterance());
    library.set_input_text(utterance.get(), text.c_str());
    // The utterance is tied to the voice first, because the analysis steps look up the voice's
    // settings through it.
    if (library.init_utterance(utterance.get(), engine_voice_) == nullptr ||
        library.apply_method(utterance.get(), text_analysis) == nullptr) {
        throw std::runtime_error("the speech engine could not read the text");
    }
    std::vector<std::string> words;
    // Text without words has an empty relation, whose null head gives an empty list.
    for (const cst_item* word = library.head(library.relation(utterance.get(), "Word"));
         word != nullptr; word = library.next(word)) {
        // The string belongs to the utterance, which is freed on return, so it is copied.
        words.emplace_back(library.feature_string(word, "name"));
    }
    return words;
}

int FliteVoice::sample_rate() const {
    // The last argument is what comes back when the voice declares no rate.
    const int rate = flite_library().parameter(engine_voice_->features, "sample_rate", 0);
    return rate > 0 ? rate : 0;
}

void load_speech_engine() {
    (void)flite_library();
}

FliteEngine::FliteEngine(const std::string& voice) {
    // The pointer stays good for the engine's life: the map holds each voice by unique_ptr and no
    // entry is ever removed.
    default_voice_ = &voice_for(voice);
}

Samples FliteEngine::synthesize(const std::string& text) const {
    return default_voice_->synthesize(text);
}

std::vector<std::string> FliteEngine::engine_words(const std::string& text) const {
    return default_voice_->engine_words(text);
}

const FliteVoice& FliteEngine::voice_for(const std::string& name) const {
    // Held across the load as well as the lookup, so a second caller for the same voice waits and
    // then finds it instead of registering it twice.
    const std::lock_guard<std::mutex> held(loading_);
    auto found = voices_.find(name);
    if (found == voices_.end()) {
        // load_voice() runs before anything is inserted. If it throws, the map is unchanged and a
        // later call may try again.
        found = voices_.emplace(name, std::make_unique<FliteVoice>(name, load_voice(name))).first;
    }
    return *found->second;
}

}  // namespace kevorta::speech
