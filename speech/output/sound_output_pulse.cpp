#include <pulse/error.h>
#include <pulse/simple.h>

#include "speech/output/sound_output.h"

namespace kevorta::speech {
namespace {

class PulseOutput final : public SoundOutput {
  public:
    ~PulseOutput() override {
        if (stream_ != nullptr) {
            pa_simple_free(stream_);
        }
    }

    void open(int rate) override {
        pa_sample_spec format{};
        format.format = PA_SAMPLE_S16LE;
        format.rate = static_cast<std::uint32_t>(rate);
        format.channels = 1;
        int error = 0;
        stream_ = pa_simple_new(nullptr, "KE-VORTA", PA_STREAM_PLAYBACK, nullptr, "announcement",
                                &format, nullptr, nullptr, &error);
        if (stream_ == nullptr) {
            throw SoundError(std::string("PulseAudio: ") + pa_strerror(error));
        }
    }

    void write(const std::int16_t* samples, std::size_t count) override {
        int error = 0;
        if (pa_simple_write(stream_, samples, count * sizeof *samples, &error) < 0) {
            throw SoundError(std::string("PulseAudio: ") + pa_strerror(error));
        }
    }

    std::string finish() override {
        int error = 0;
        if (pa_simple_drain(stream_, &error) < 0) {
            throw SoundError(std::string("PulseAudio: ") + pa_strerror(error));
        }
        return "sound server";
    }

  private:
    pa_simple* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundOutput> make_pulse_output() {
    return std::make_unique<PulseOutput>();
}

}  // namespace kevorta::speech
