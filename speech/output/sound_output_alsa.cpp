#include <algorithm>
#include <chrono>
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
        rate_ = static_cast<std::size_t>(rate);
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
            // A twentieth of a second at a time, so that the played position
            // is told while the device's buffer is full and writes wait.
            const std::size_t part = std::min<std::size_t>(count, rate_ / 20 + 1);
            snd_pcm_sframes_t written = library_->pcm_writei(pcm_, samples, part);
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
            frames_ += static_cast<std::size_t>(written);
            tell_position();
        }
    }

    std::string finish() override {
        // The drain returns when the device has played the last frame.
        const int result = library_->pcm_drain(pcm_);
        if (result < 0) {
            fail(result);
        }
        tell_played(microseconds_of(frames_));
        return "ALSA device " + device_;
    }

    std::string route() const override { return "ALSA device " + device_; }

  private:
    // What the device has played: what it was given less what it still holds.
    void tell_position() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_told_) {
            return;
        }
        next_told_ = now + std::chrono::milliseconds(200);
        snd_pcm_sframes_t delay = 0;
        if (library_->pcm_delay(pcm_, &delay) == 0 && delay >= 0 &&
            static_cast<std::size_t>(delay) <= frames_) {
            tell_played(microseconds_of(frames_ - static_cast<std::size_t>(delay)));
        }
    }

    std::int64_t microseconds_of(std::size_t frames) const {
        return static_cast<std::int64_t>(frames) * 1'000'000 /
               static_cast<std::int64_t>(rate_ > 0 ? rate_ : 1);
    }

    [[noreturn]] void fail(int result) const {
        throw SoundError("ALSA device " + device_ + ": " + library_->strerror(result));
    }

    std::string device_;
    SoundLibraryPreload preload_;  // overlaps the load with the first synthesis
    const AlsaLibrary* library_ = nullptr;
    snd_pcm_t* pcm_ = nullptr;
    std::size_t rate_ = 0;
    std::size_t frames_ = 0;  // given to the device so far
    std::chrono::steady_clock::time_point next_told_{};
};

}  // namespace

std::unique_ptr<SoundOutput> make_alsa_output(const std::string& device) {
    return std::make_unique<AlsaOutput>(device);
}

}  // namespace kevorta::speech
