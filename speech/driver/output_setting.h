// The driver's settings: where its sound goes and which voice speaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kevorta::speech {

enum class OutputKind {
    device,  // the sound device: PulseAudio's default sink, else ALSA
    wav,     // a WAV file per text in a directory
};

struct DriverSettings {
    OutputKind output = OutputKind::device;
    std::string wav_directory;  // for OutputKind::wav, absolute
    std::string alsa_device;    // empty: the default device (PulseAudio, else ALSA "default")
    std::string voice = "slt";  // one of known_voices()
    std::string lexicon_path;   // the sysop's lexicon, read at each text; empty: none
};

// The voices built into the driver.
const std::vector<std::string>& known_voices();

struct SettingsResult {
    std::optional<DriverSettings> settings;
    std::string problem;  // why there are none
};

// Reads SBTALKER's arguments ("/DBLASTER" for the default device, "/D<name>"
// for the ALSA device <name>), KEVORTA_SPEECH ("device", "wav:<dir>"; unset
// or empty is "device") and KEVORTA_VOICE (unset or empty is "slt").
// `speech` and `voice` are null when the variable is not set.
SettingsResult read_settings(const std::vector<std::string_view>& arguments, const char* speech,
                             const char* voice);

}  // namespace kevorta::speech
