#include <cstdarg>

#include "speech/output/sound_libraries.h"
#include "speech/output/sound_output.h"

namespace kevorta::speech {
namespace {

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

class AlsaOutput final : public SoundOutput {
  public:
    explicit AlsaOutput(std::string device)
        : device_(std::move(device)), preload_(SoundLibraryPreload::Which::alsa) {}

    ~AlsaOutput() override {
        if (pcm_ != nullptr) {
            library_->pcm_close(pcm_);
        }
    }

    void open(int rate) override {
        library_ = &alsa_library();
        library_->lib_error_set_handler(ignore_alsa_error);
        int result = library_->pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (result < 0) {
            pcm_ = nullptr;
            fail(result);
        }
        result =
            library_->pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                     static_cast<unsigned>(rate), 1, 500000);
        if (result < 0) {
            fail(result);
        }
    }

    void write(const std::int16_t* samples, std::size_t count) override {
        while (count > 0) {
            snd_pcm_sframes_t written = library_->pcm_writei(pcm_, samples, count);
            if (written < 0) {
                // An underrun between two sentences is normal; recover and go on.
                const int recovered = library_->pcm_recover(pcm_, static_cast<int>(written), 1);
                if (recovered < 0) {
                    fail(recovered);
                }
                continue;
            }
            samples += written;
            count -= static_cast<std::size_t>(written);
        }
    }

    std::string finish() override {
        const int result = library_->pcm_drain(pcm_);
        if (result < 0) {
            fail(result);
        }
        return "ALSA device " + device_;
    }

  private:
    [[noreturn]] void fail(int result) const {
        throw SoundError("ALSA device " + device_ + ": " + library_->strerror(result));
    }

    std::string device_;
    SoundLibraryPreload preload_;  // overlaps the load with the first synthesis
    const AlsaLibrary* library_ = nullptr;
    snd_pcm_t* pcm_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundOutput> make_alsa_output(const std::string& device) {
    return std::make_unique<AlsaOutput>(device);
}

}  // namespace kevorta::speech
