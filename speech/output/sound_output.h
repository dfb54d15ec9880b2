// Where synthesised speech goes: the sound device or a WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kevorta::speech {

// A sound output that could not do its work; the text is the reason, for
// the READ that waits.
class SoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One text's worth of sound. Every call may block (a sound server may hang),
// so playback runs where a deadline can end it (see player.h).
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // Prepares for mono 16-bit samples at `rate`; called once, before write.
    virtual void open(int rate) = 0;
    virtual void write(const std::int16_t* samples, std::size_t count) = 0;
    // Returns once the sound has left the device (or the file is complete
    // under its final name). Returns a description of where it went.
    virtual std::string finish() = 0;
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
