// The sound libraries, loaded when sound is first played instead of at every
// start of the speech programs: SBTALKER, READ and a driver writing WAV
// files never need them.
#pragma once

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace kevorta::speech {

// The calls we make into PulseAudio's simple API (libpulse-simple, which
// brings libpulse with it).
struct PulseLibrary {
    decltype(&pa_simple_new) simple_new = nullptr;
    decltype(&pa_simple_write) simple_write = nullptr;
    decltype(&pa_simple_drain) simple_drain = nullptr;
    decltype(&pa_simple_free) simple_free = nullptr;
    decltype(&pa_strerror) strerror = nullptr;
};

struct AlsaLibrary {
    decltype(&snd_lib_error_set_handler) lib_error_set_handler = nullptr;
    decltype(&snd_pcm_open) pcm_open = nullptr;
    decltype(&snd_pcm_set_params) pcm_set_params = nullptr;
    decltype(&snd_pcm_writei) pcm_writei = nullptr;
    decltype(&snd_pcm_recover) pcm_recover = nullptr;
    decltype(&snd_pcm_drain) pcm_drain = nullptr;
    decltype(&snd_pcm_close) pcm_close = nullptr;
    decltype(&snd_strerror) strerror = nullptr;
};

// Loaded once per process and kept; any thread may ask, and a second asker
// waits for a load in progress. Throws SoundError when the library or one
// of its calls is missing.
const PulseLibrary& pulse_library();
const AlsaLibrary& alsa_library();

// Starts loading in the background and returns at once, so that the load
// overlaps the synthesis of the first piece; the outcome is seen at the
// next pulse_library() / alsa_library(). Joined when the object goes.
class SoundLibraryPreload {
  public:
    enum class Which { pulse, alsa };
    explicit SoundLibraryPreload(Which which);
    ~SoundLibraryPreload();
    SoundLibraryPreload(const SoundLibraryPreload&) = delete;
    SoundLibraryPreload& operator=(const SoundLibraryPreload&) = delete;

  private:
    pthread_t loader_{};
    bool started_ = false;
};

}  // namespace kevorta::speech
