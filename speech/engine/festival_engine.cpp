/*
 * Drives festival through four C functions looked up in a module opened at run time. The
 * constructor loads the module, starts the voice and learns its sample rate and descriptors; the
 * other methods reuse the function table kept by festival_module(), so they depend on that first
 * load. Samples and words come back through callbacks, whose `user` pointer leads to an object on
 * the calling method's stack. A zero return from the module becomes a std::runtime_error carrying
 * the reason it wrote.
 */
#include "speech/engine/festival_engine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/engine/festival_module.h"

namespace kevorta::speech {
namespace {

// The festvox voice, and the Debian package a sysop installs for it.
constexpr const char* festival_voice_name = "cmu_us_slt_arctic_hts";
constexpr const char* festival_voice_package = "festvox-us-slt-hts";

struct FestivalModule {
    kevorta_festival_start_function start = nullptr;
    kevorta_festival_synthesize_function synthesize = nullptr;
    kevorta_festival_words_function words = nullptr;
    kevorta_festival_descriptors_function descriptors = nullptr;
};

template <typename Function>
void find(void* handle, const char* symbol, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, symbol));
    if (function == nullptr) {
        throw std::runtime_error(std::string("the festival module has no ") + symbol);
    }
}

// Loaded once and kept: festival cannot be started twice in one process.
const FestivalModule& festival_module(const std::string& path) {
    // A non-null `start` doubles as the loaded mark; from then on `path` is ignored.
    static FestivalModule module;
    if (module.start != nullptr) {
        return module;
    }
    // The speech tools link libgomp, which reads this as it loads: a thread
    // pool does not survive a fork, and festival speaks in forked processes.
    ::setenv("OMP_NUM_THREADS", "1", 1);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("the speech engine could not load festival (" +
                                 std::string(reason != nullptr ? reason : path) + ")");
    }
    // Filled aside and copied only when all four symbols are found, so a missing one cannot leave
    // a half-filled table that passes for loaded.
    FestivalModule found;
    find(handle, "kevorta_festival_start", found.start);
    find(handle, "kevorta_festival_synthesize", found.synthesize);
    find(handle, "kevorta_festival_words", found.words);
    find(handle, "kevorta_festival_descriptors", found.descriptors);
    module = found;
    return module;
}

// What a call into the module hands back to us.
struct Streaming {
    const SpeechEngine::SampleChunk* chunk;
    std::size_t handed_on = 0;
    bool stopped = false;
    std::exception_ptr failure;  // kept from crossing the module
};

// Returning 0 tells the module to stop. A refused run is not counted: of 10,000 samples sent in
// runs of 4096, refusing the second leaves `handed_on` at 4096.
int stream_chunk(void* user, const std::int16_t* samples, std::size_t count, int rate) {
    auto& streaming = *static_cast<Streaming*>(user);
    try {
        if (!(*streaming.chunk)(samples, count, rate)) {
            streaming.stopped = true;
            return 0;
        }
    } catch (...) {
        streaming.failure = std::current_exception();
        streaming.stopped = true;
        return 0;
    }
    streaming.handed_on += count;
    return 1;
}

void take_word(void* user, const char* word, std::size_t size) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(word, size);
}

}  // namespace

// readlink adds no terminator, so the length builds the string. "/opt/bin/driver" yields
// "/opt/bin/" plus the module's name; if the link cannot be read, the bare name is left to
// dlopen's own search.
std::string festival_module_of_this_program() {
    char program[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (size <= 0) {
        return KEVORTA_FESTIVAL_MODULE;
    }
    const std::string path(program, static_cast<std::size_t>(size));
    return path.substr(0, path.rfind('/') + 1) + KEVORTA_FESTIVAL_MODULE;
}

FestivalEngine::FestivalEngine(const std::string& module_path) {
    const FestivalModule& module = festival_module(module_path);
    char reason[512] = "";
    if (module.start(festival_heap_cells, festival_voice_name, &rate_, reason, sizeof reason) ==
        0) {
        throw std::runtime_error("the speech engine could not load voice " + voice_ + ": " +
                                 reason + " (it needs " + festival_voice_package + ")");
    }
    // The first call, with no room, only returns the count; the second fills the vector.
    descriptors_.resize(module.descriptors(nullptr, 0));
    descriptors_.resize(module.descriptors(descriptors_.data(), descriptors_.size()));
}

std::size_t FestivalEngine::synthesize_in_chunks(const std::string& text,
                                                 const SampleChunk& chunk) const {
    const FestivalModule& module = festival_module("");
    Streaming streaming{&chunk, 0, false, nullptr};
    char reason[512] = "";
    const int done = module.synthesize(text.data(), text.size(), stream_chunk, &streaming, reason,
                                       sizeof reason);
    // Checked before `done`, because the module reports success even when the callback stopped it:
    // the exception would otherwise pass for a short but normal result.
    if (streaming.failure) {
        std::rethrow_exception(streaming.failure);
    }
    if (done == 0) {
        throw std::runtime_error(std::string("the speech engine produced no sound: ") + reason);
    }
    return streaming.handed_on;
}

// Call this in the child. Descriptors inherited through fork share one file offset with the
// parent, so a read in either process would move the other's position. Reopening through /proc
// makes a separate offset, and dup3 puts it under the number festival already uses. If reopening
// fails, the shared descriptor stays.
void FestivalEngine::forked() const {
    // The same file under the same number, with a place of its own (only a
    // file has a place: /dev/null is kept as it is).
    for (const int fd : descriptors_) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (again >= 0) {
            (void)::dup3(again, fd, O_CLOEXEC);
            ::close(again);
        }
    }
}

std::vector<std::string> FestivalEngine::engine_words(const std::string& text) const {
    // The empty path is never opened: the constructor has already loaded the module.
    const FestivalModule& module = festival_module("");
    std::vector<std::string> words;
    char reason[512] = "";
    if (module.words(text.data(), text.size(), take_word, &words, reason, sizeof reason) == 0) {
        throw std::runtime_error(std::string("the speech engine could not read the text: ") +
                                 reason);
    }
    return words;
}

}  // namespace kevorta::speech
