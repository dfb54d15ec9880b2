/*
 * Opens the PulseAudio and ALSA client libraries with dlopen and fills a table of function
 * pointers for each, so the program can start without them. A function-local static holds each
 * table with its once-flag and failure text. The first asker, a preload thread or a caller, does
 * the load; a failure is only recorded there and becomes a SoundError when pulse_library() or
 * alsa_library() is called. Callers must get the table through those two, since its pointers may
 * be null after a failed load.
 */
#include "speech/output/sound_libraries.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "speech/output/sound_output.h"

namespace kevorta::speech {
namespace {

// One library: loaded under a once-flag, the failure kept as text so every
// later asker sees the same reason.
template <typename Library>
struct Loaded {
    std::once_flag once;
    Library library;
    // Empty means success, so whatever goes wrong in a load must leave text here.
    std::string failure;
};

void* open_library(const char* name, std::string& failure) {
    // RTLD_LOCAL keeps the library's symbols out of later symbol lookups by others; they are
    // reached through this handle.
    void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read before any other dl call, which could replace the message; dlerror may also return
        // null, and a std::string cannot be built from that.
        const char* reason = ::dlerror();
        failure = std::string("cannot load ") + name + ": " + (reason ? reason : "unknown error");
    }
    return handle;
}

// Function is deduced from the table's field, so the cast below takes the type the library's own
// header declares. The symbol string is not checked against the field: a wrong pairing still
// compiles.
template <typename Function>
void find(void* handle, const char* symbol, Function& function, std::string& failure) {
    // The first failure wins and turns the remaining lookups into no-ops. This also covers a
    // failed dlopen: dlsym with a null handle could search the whole process instead of failing.
    if (!failure.empty()) {
        return;
    }
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) {
        // If pa_stream_write is missing, for instance, the fields after stream_write stay null and
        // pulse_library() throws "PulseAudio: the sound library has no pa_stream_write".
        failure = std::string("the sound library has no ") + symbol;
        return;
    }
    function = reinterpret_cast<Function>(address);
}

Loaded<PulseLibrary>& pulse() {
    static Loaded<PulseLibrary> loaded;
    // A load that fails still returns normally, so the flag is set and no later call tries again
    // in this process.
    std::call_once(loaded.once, [] {
        // Never unloaded: PulseAudio leaves threads and atexit work behind.
        void* handle = open_library("libpulse.so.0", loaded.failure);
        PulseLibrary& library = loaded.library;
        find(handle, "pa_mainloop_new", library.mainloop_new, loaded.failure);
        find(handle, "pa_mainloop_get_api", library.mainloop_get_api, loaded.failure);
        find(handle, "pa_mainloop_prepare", library.mainloop_prepare, loaded.failure);
        find(handle, "pa_mainloop_poll", library.mainloop_poll, loaded.failure);
        find(handle, "pa_mainloop_dispatch", library.mainloop_dispatch, loaded.failure);
        find(handle, "pa_mainloop_free", library.mainloop_free, loaded.failure);
        find(handle, "pa_context_new", library.context_new, loaded.failure);
        find(handle, "pa_context_connect", library.context_connect, loaded.failure);
        find(handle, "pa_context_get_state", library.context_get_state, loaded.failure);
        find(handle, "pa_context_errno", library.context_errno, loaded.failure);
        find(handle, "pa_context_get_server", library.context_get_server, loaded.failure);
        find(handle, "pa_context_disconnect", library.context_disconnect, loaded.failure);
        find(handle, "pa_context_unref", library.context_unref, loaded.failure);
        find(handle, "pa_stream_new", library.stream_new, loaded.failure);
        find(handle, "pa_stream_connect_playback", library.stream_connect_playback, loaded.failure);
        find(handle, "pa_stream_get_state", library.stream_get_state, loaded.failure);
        find(handle, "pa_stream_writable_size", library.stream_writable_size, loaded.failure);
        find(handle, "pa_stream_write", library.stream_write, loaded.failure);
        find(handle, "pa_stream_update_timing_info", library.stream_update_timing_info,
             loaded.failure);
        find(handle, "pa_stream_get_time", library.stream_get_time, loaded.failure);
        find(handle, "pa_stream_get_device_name", library.stream_get_device_name, loaded.failure);
        find(handle, "pa_stream_disconnect", library.stream_disconnect, loaded.failure);
        find(handle, "pa_stream_unref", library.stream_unref, loaded.failure);
        find(handle, "pa_operation_get_state", library.operation_get_state, loaded.failure);
        find(handle, "pa_operation_unref", library.operation_unref, loaded.failure);
        find(handle, "pa_strerror", library.strerror, loaded.failure);
    });
    return loaded;
}

Loaded<AlsaLibrary>& alsa() {
    static Loaded<AlsaLibrary> loaded;
    // The same scheme as pulse(), with a flag of its own, so the two libraries can load at the
    // same time.
    std::call_once(loaded.once, [] {
        void* handle = open_library("libasound.so.2", loaded.failure);
        AlsaLibrary& library = loaded.library;
        find(handle, "snd_lib_error_set_handler", library.lib_error_set_handler, loaded.failure);
        find(handle, "snd_pcm_open", library.pcm_open, loaded.failure);
        find(handle, "snd_pcm_set_params", library.pcm_set_params, loaded.failure);
        find(handle, "snd_pcm_writei", library.pcm_writei, loaded.failure);
        find(handle, "snd_pcm_recover", library.pcm_recover, loaded.failure);
        find(handle, "snd_pcm_delay", library.pcm_delay, loaded.failure);
        find(handle, "snd_pcm_drain", library.pcm_drain, loaded.failure);
        find(handle, "snd_pcm_close", library.pcm_close, loaded.failure);
        find(handle, "snd_strerror", library.strerror, loaded.failure);
    });
    return loaded;
}

}  // namespace

// The throw is here and not in pulse(), which the preload thread runs: an exception leaving that
// thread would end the process.
const PulseLibrary& pulse_library() {
    const Loaded<PulseLibrary>& loaded = pulse();
    if (!loaded.failure.empty()) {
        throw SoundError("PulseAudio: " + loaded.failure);
    }
    return loaded.library;
}

const AlsaLibrary& alsa_library() {
    const Loaded<AlsaLibrary>& loaded = alsa();
    if (!loaded.failure.empty()) {
        throw SoundError("ALSA: " + loaded.failure);
    }
    return loaded.library;
}

SoundLibraryPreload::SoundLibraryPreload(Which which) {
    // A small stack of its own: the default (8 MiB) may be backed by a huge
    // page, which would show as 2 MiB more in the player for a few lookups.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        // started_ stays false, so the destructor has nothing to join.
        return;
    }
    constexpr std::size_t stack_size = 256 * 1024;
    void* (*load)(void*) = which == Which::pulse ? [](void*) -> void* {
        pulse();
        return nullptr;
    }
    : [](void*) -> void* {
          alsa();
          return nullptr;
      };
    // The thread is created only once the small stack is accepted. started_ is true only when both
    // calls succeed, and only then does loader_ hold a thread that can be joined.
    started_ = ::pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
               ::pthread_create(&loader_, &attributes, load, nullptr) == 0;
    // Without a thread to spare the library loads when it is first used.
    ::pthread_attr_destroy(&attributes);
}

// May block until a load in progress ends, even when the sound was never used.
SoundLibraryPreload::~SoundLibraryPreload() {
    if (started_) {
        ::pthread_join(loader_, nullptr);
    }
}

}  // namespace kevorta::speech
