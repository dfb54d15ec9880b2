#include "speech/output/sound_libraries.h"
#include "speech/output/sound_output.h"

namespace kevorta::speech {
namespace {

// Tries PulseAudio first, then ALSA's default device.
class DefaultDeviceOutput final : public SoundOutput {
  public:
    void open(int rate) override {
        auto pulse = make_pulse_output();
        try {
            pulse->on_progress(progress());
            pulse->open(rate);
            chosen_ = std::move(pulse);
            return;
        } catch (const SoundStalled&) {
            throw;  // a server that hangs is there: the sound is not for ALSA
        } catch (const SoundError& pulse_error) {
            auto alsa = make_alsa_output("default");
            try {
                alsa->on_progress(progress());
                alsa->open(rate);
                chosen_ = std::move(alsa);
            } catch (const SoundError& alsa_error) {
                throw SoundError(std::string("No sound device (") + pulse_error.what() + "; " +
                                 alsa_error.what() + ")");
            }
        }
    }

    void write(const std::int16_t* samples, std::size_t count) override {
        chosen_->write(samples, count);
    }

    std::string finish() override { return chosen_->finish(); }
    std::string route() const override { return chosen_->route(); }

  private:
    // Made before the first piece is synthesised and opened after it: the
    // sound server's library loads meanwhile.
    SoundLibraryPreload preload_{SoundLibraryPreload::Which::pulse};
    std::unique_ptr<SoundOutput> chosen_;
};

}  // namespace

std::unique_ptr<SoundOutput> make_default_device_output() {
    return std::make_unique<DefaultDeviceOutput>();
}

}  // namespace kevorta::speech
