// The sound libraries, loaded when sound is first played instead of at every
// start of the speech programs: SBTALKER, READ and a driver writing WAV
// files never need them.
#pragma once

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>

namespace kevorta::speech {

// The calls we make into PulseAudio's client library. Its asynchronous API
// on a main loop of our own: every wait has a timeout, and the stream's
// timing can be asked for whenever we choose.
struct PulseLibrary {
    decltype(&pa_mainloop_new) mainloop_new = nullptr;
    decltype(&pa_mainloop_get_api) mainloop_get_api = nullptr;
    decltype(&pa_mainloop_prepare) mainloop_prepare = nullptr;
    decltype(&pa_mainloop_poll) mainloop_poll = nullptr;
    decltype(&pa_mainloop_dispatch) mainloop_dispatch = nullptr;
    decltype(&pa_mainloop_free) mainloop_free = nullptr;
    decltype(&pa_context_new) context_new = nullptr;
    decltype(&pa_context_connect) context_connect = nullptr;
    decltype(&pa_context_get_state) context_get_state = nullptr;
    decltype(&pa_context_errno) context_errno = nullptr;
    decltype(&pa_context_get_server) context_get_server = nullptr;
    decltype(&pa_context_disconnect) context_disconnect = nullptr;
    decltype(&pa_context_unref) context_unref = nullptr;
    decltype(&pa_stream_new) stream_new = nullptr;
    decltype(&pa_stream_connect_playback) stream_connect_playback = nullptr;
    decltype(&pa_stream_get_state) stream_get_state = nullptr;
    decltype(&pa_stream_writable_size) stream_writable_size = nullptr;
    decltype(&pa_stream_write) stream_write = nullptr;
    decltype(&pa_stream_update_timing_info) stream_update_timing_info = nullptr;
    decltype(&pa_stream_get_time) stream_get_time = nullptr;
    decltype(&pa_stream_get_device_name) stream_get_device_name = nullptr;
    decltype(&pa_stream_disconnect) stream_disconnect = nullptr;
    decltype(&pa_stream_unref) stream_unref = nullptr;
    decltype(&pa_operation_get_state) operation_get_state = nullptr;
    decltype(&pa_operation_unref) operation_unref = nullptr;
    decltype(&pa_strerror) strerror = nullptr;
};

struct AlsaLibrary {
    decltype(&snd_lib_error_set_handler) lib_error_set_handler = nullptr;
    decltype(&snd_pcm_open) pcm_open = nullptr;
    decltype(&snd_pcm_set_params) pcm_set_params = nullptr;
    decltype(&snd_pcm_writei) pcm_writei = nullptr;
    decltype(&snd_pcm_recover) pcm_recover = nullptr;
    decltype(&snd_pcm_delay) pcm_delay = nullptr;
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
