// The voices there are, written once: the voice setting, its messages, the
// engines and the build (which reads the rows below to find each flite
// voice's library) all take them from here.
#pragma once

#include <string_view>

namespace kevorta::speech {

enum class VoiceEngine {
    flite,     // a voice library libflite_cmu_us_<name>
    festival,  // festival's HTS voice, in the module beside the programs
};

struct VoiceEntry {
    std::string_view name;  // as KEVORTA_VOICE gives it, in lower case
    VoiceEngine engine;
};

// One row per voice, each on a line of its own in this form (the build
// parses them).
inline constexpr VoiceEntry voice_table[] = {
    {"slt", VoiceEngine::flite},         // US English, female
    {"kal16", VoiceEngine::flite},       // US English, male, diphones
    {"rms", VoiceEngine::flite},         // US English, male
    {"awb", VoiceEngine::flite},         // Scottish English, male
    {"slt-hts", VoiceEngine::festival},  // the speaker of slt, festival's HTS voice
};

// The voice of a READ that names none: the best understood of the voices
// that keep a logon's wait within its budget (see the README's benchmarks).
inline constexpr std::string_view default_voice = "kal16";

// The row of the voice `name` (lower case); nothing when there is no such voice.
constexpr const VoiceEntry* voice_entry(std::string_view name) {
    for (const VoiceEntry& entry : voice_table) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// The first voice that `engine` speaks.
constexpr std::string_view first_voice_of(VoiceEngine engine) {
    for (const VoiceEntry& entry : voice_table) {
        if (entry.engine == engine) {
            return entry.name;
        }
    }
    return {};
}

static_assert(
    [] {
        for (const VoiceEntry& entry : voice_table) {
            if (entry.name == default_voice) {
                return true;
            }
        }
        return false;
    }(),
    "the default voice is in the table");

}  // namespace kevorta::speech
