// Where synthesised speech goes: the sound device or a WAV file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kevorta::speech {

// How long a device may make no progress at all (its played position does
// not move while we wait on it) before the text counts as lost.
inline constexpr std::chrono::seconds stall_allowance{5};

// The failure of a device that stopped making progress.
inline constexpr const char* stalled_device_message =
    "The sound device did not finish playing in time (is the sound server hanging?)";

// A sound output that could not do its work; the text is the reason, for
// the READ that waits.
class SoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A device that was there but stopped answering: no other device is tried.
class SoundStalled : public SoundError {
  public:
    SoundStalled() : SoundError(stalled_device_message) {}
};

// Told the position the device has played up to, in microseconds from the
// text's first sample, whenever an output learns that it has moved.
using PlayedPosition = std::function<void(std::int64_t played_microseconds)>;

// One text's worth of sound. Every call may block (a sound server may hang),
// so playback runs where a deadline can end it (see player.h).
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // Prepares for mono 16-bit samples at `rate`; called once, before write.
    virtual void open(int rate) = 0;
    virtual void write(const std::int16_t* samples, std::size_t count) = 0;
    // Returns once the last sample has been played (or the file is complete
    // under its final name). Returns a description of where it went.
    virtual std::string finish() = 0;
    // After open: where the sound goes, as a sysop would check it (the
    // sound server and sink, the ALSA device, the file's directory).
    virtual std::string route() const = 0;
    // Whoever waits on the output hears of its progress here.
    void on_progress(PlayedPosition progress) { progress_ = std::move(progress); }

  protected:
    const PlayedPosition& progress() const { return progress_; }
    void tell_played(std::int64_t microseconds) const {
        if (progress_) {
            progress_(microseconds);
        }
    }

  private:
    PlayedPosition progress_;
};

// PulseAudio's default sink through the simple API (also served by PipeWire).
std::unique_ptr<SoundOutput> make_pulse_output();
// An ALSA device ("default", "hw:1,0", "plughw:0", ...). ALSA's own error
// printing is silenced: the driver has no terminal and reports its own.
std::unique_ptr<SoundOutput> make_alsa_output(const std::string& device);
// The default device: PulseAudio when a sound server answers, else ALSA
// "default"; the choice is made when the output is opened.
std::unique_ptr<SoundOutput> make_default_device_output();

}  // namespace kevorta::speech
