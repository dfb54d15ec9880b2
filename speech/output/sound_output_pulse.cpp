#include "speech/output/sound_libraries.h"
#include "speech/output/sound_output.h"

namespace kevorta::speech {
namespace {

class PulseOutput final : public SoundOutput {
  public:
    ~PulseOutput() override {
        if (stream_ != nullptr) {
            library_->simple_free(stream_);
        }
    }

    void open(int rate) override {
        library_ = &pulse_library();
        pa_sample_spec format{};
        format.format = PA_SAMPLE_S16LE;
        format.rate = static_cast<std::uint32_t>(rate);
        format.channels = 1;
        // The server's own buffer sizes, but playing starts with the first
        // samples written: by default it waits until the whole buffer (about
        // two seconds) is full, and a short announcement then starts late.
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.tlength = static_cast<std::uint32_t>(-1);
        buffer.prebuf = static_cast<std::uint32_t>(rate / 100 * 2);  // 10 ms
        buffer.minreq = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        stream_ = library_->simple_new(nullptr, "KE-VORTA", PA_STREAM_PLAYBACK, nullptr,
                                       "announcement", &format, nullptr, &buffer, &error);
        if (stream_ == nullptr) {
            fail(error);
        }
    }

    void write(const std::int16_t* samples, std::size_t count) override {
        int error = 0;
        if (library_->simple_write(stream_, samples, count * sizeof *samples, &error) < 0) {
            fail(error);
        }
    }

    std::string finish() override {
        int error = 0;
        if (library_->simple_drain(stream_, &error) < 0) {
            fail(error);
        }
        return "sound server";
    }

  private:
    [[noreturn]] void fail(int error) const {
        throw SoundError(std::string("PulseAudio: ") + library_->strerror(error));
    }

    const PulseLibrary* library_ = nullptr;
    pa_simple* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundOutput> make_pulse_output() {
    return std::make_unique<PulseOutput>();
}

}  // namespace kevorta::speech
