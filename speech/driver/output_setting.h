// The driver's settings: where its sound goes and which voice speaks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/engine/voices.h"

namespace kevorta::speech {

enum class OutputKind {
    device,  // the sound device: PulseAudio's default sink, else ALSA
    wav,     // a WAV file per text in a directory
};

// When a READ ends: once its text has been spoken (the default), or once the
// driver has taken the whole text into its queue, so that no caller waits
// for another caller's announcement.
enum class ReadEnd { spoken, queued };

struct DriverSettings {
    OutputKind output = OutputKind::device;
    std::string wav_directory;  // for OutputKind::wav, absolute
    std::string alsa_device;    // empty: the default device (PulseAudio, else ALSA "default")
    std::string voice{default_voice};  // one of known_voices()
    // The sound settings of the process that asked (see sound_variables);
    // nothing where it had the variable unset.
    std::optional<std::string> pulse_server;             // PULSE_SERVER
    std::optional<std::string> pulse_sink;               // PULSE_SINK: the speakers
    std::optional<std::string> sound_runtime_directory;  // XDG_RUNTIME_DIR: the user's own server
    std::optional<std::string> home;                     // HOME: ~/.asoundrc, PulseAudio's cookie
    std::optional<std::string> alsa_card;                // ALSA_CARD
    std::optional<std::string> alsa_pcm_card;            // ALSA_PCM_CARD
    std::optional<std::string> alsa_pcm_device;          // ALSA_PCM_DEVICE
    // The sysop's pronunciation file for this text, absolute.
    std::string lexicon_path;
    ReadEnd read_end = ReadEnd::spoken;  // KEVORTA_READ
};

// The variables that choose a sound server, its sink or an ALSA device. They
// travel with each text and are set, or unset, in the process that plays it,
// so the driver plays where the asking process would have played itself.
struct SoundVariable {
    const char* variable;
    const char* field;  // its name in a request
    std::optional<std::string> DriverSettings::*member;
};
inline constexpr SoundVariable sound_variables[] = {
    {"PULSE_SERVER", "pulse_server", &DriverSettings::pulse_server},
    {"PULSE_SINK", "pulse_sink", &DriverSettings::pulse_sink},
    {"XDG_RUNTIME_DIR", "xdg_runtime_dir", &DriverSettings::sound_runtime_directory},
    {"HOME", "home", &DriverSettings::home},
    {"ALSA_CARD", "alsa_card", &DriverSettings::alsa_card},
    {"ALSA_PCM_CARD", "alsa_pcm_card", &DriverSettings::alsa_pcm_card},
    {"ALSA_PCM_DEVICE", "alsa_pcm_device", &DriverSettings::alsa_pcm_device},
};

// The sysop's pronunciation file for a text read in this process's current
// directory, absolute (KEVORTA_LEXICON, else LEXICON.TXT here).
std::string lexicon_of_this_process();

// The voices built into the driver (the names of voice_table, in its order).
const std::vector<std::string>& known_voices();

// KEVORTA_VOICE's voice: the value in lower case, default_voice when it is
// unset (null) or empty; nothing when it names no known voice. Every program
// reads the voice setting through this, so that each takes the same names.
std::optional<std::string> voice_of(const char* voice);
// The message for a KEVORTA_VOICE that voice_of does not take.
std::string voice_problem(std::string_view voice);

struct SettingsResult {
    std::optional<DriverSettings> settings;
    std::string problem;  // why there are none
};

// Reads SBTALKER's arguments ("/DBLASTER" for the default device, "/D<name>"
// for the ALSA device <name>), KEVORTA_SPEECH ("device", "wav:<dir>"; unset
// or empty is "device") and KEVORTA_VOICE (see voice_of).
// `speech` and `voice` are null when the variable is not set.
SettingsResult read_settings(const std::vector<std::string_view>& arguments, const char* speech,
                             const char* voice);

// KEVORTA_READ: "spoken" or "queued"; unset or empty is "spoken". Nothing
// for another value.
std::optional<ReadEnd> read_end_of(const char* value);
// The message for a KEVORTA_READ that read_end_of does not take.
std::string read_end_problem(std::string_view value);

// The settings of this process for one text: read_settings without
// arguments, plus the sound variables, the lexicon (KEVORTA_LEXICON made
// absolute, else LEXICON.TXT in the current directory) and KEVORTA_READ.
SettingsResult settings_of_this_process();

// The settings as request fields, and back (the driver checks them again:
// the output and the lexicon must be absolute names, the voice a known one).
std::map<std::string, std::string> settings_fields(const DriverSettings& settings);
SettingsResult settings_from_fields(const std::map<std::string, std::string>& fields);

}  // namespace kevorta::speech
