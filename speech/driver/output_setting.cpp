/*
 * Turns arguments, environment variables and request fields into DriverSettings, or into a problem
 * text that says why not. The asking side calls settings_of_this_process, which builds on
 * read_settings, and settings_fields flattens the result into a map; settings_from_fields rebuilds
 * the settings from such a map and checks them again. Both directions walk sound_variables, so a
 * variable added to that table is carried without a change here. The first value that does not fit
 * ends the reading, and no partial settings are returned.
 */
#include "speech/driver/output_setting.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "runtime/host/environment.h"
#include "speech/engine/voices.h"
#include "speech/text/lexicon.h"

namespace kevorta::speech {
namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 may be.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char character) { return std::tolower(character); });
    return result;
}

SettingsResult problem(std::string text) {
    return SettingsResult{std::nullopt, std::move(text)};
}

}  // namespace

const std::vector<std::string>& known_voices() {
    // Built from voice_table on the first call and kept until the process ends, so callers may
    // hold the reference.
    static const std::vector<std::string> voices = [] {
        std::vector<std::string> names;
        for (const VoiceEntry& entry : voice_table) {
            names.emplace_back(entry.name);
        }
        return names;
    }();
    return voices;
}

namespace {

std::string unknown_voice(std::string_view voice) {
    std::string names;
    const auto& voices = known_voices();
    for (std::size_t index = 0; index < voices.size(); ++index) {
        // Joins the names as a sentence would: three names a, b, c give "a, b or c", and a single
        // name stands alone.
        names += index == 0 ? "" : index + 1 == voices.size() ? " or " : ", ";
        names += voices[index];
    }
    return "KEVORTA_VOICE must be " + names + ", not " + std::string(voice);
}

}  // namespace

SettingsResult read_settings(const std::vector<std::string_view>& arguments, const char* speech,
                             const char* voice) {
    DriverSettings settings;
    // A command processor may hand over the whole tail as one argument.
    std::vector<std::string_view> words;
    // Splits each argument at blanks and tabs, so "/DBLASTER /Dhw:0" counts as two words whether
    // it came as one argument or two. The words are views into the caller's text.
    for (std::string_view argument : arguments) {
        while (!argument.empty()) {
            const std::size_t start = argument.find_first_not_of(" \t");
            if (start == std::string_view::npos) {
                break;
            }
            argument.remove_prefix(start);
            // Without a further blank the search gives npos, the largest size_t, so min picks the
            // end of the argument.
            const std::size_t end = std::min(argument.find_first_of(" \t"), argument.size());
            words.push_back(argument.substr(0, end));
            argument.remove_prefix(end);
        }
    }
    for (const std::string_view argument : words) {
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-') ||
            (argument[1] != 'D' && argument[1] != 'd')) {
            return problem("Unknown option " + std::string(argument) +
                           " (use /DBLASTER or /D<ALSA device>)");
        }
        const std::string_view device = argument.substr(2);
        if (device.empty()) {
            return problem("Option /D needs a device name (BLASTER, or an ALSA device)");
        }
        // The empty name stands for the default device. Only the comparison ignores case; an ALSA
        // name keeps its own. With several /D options the last one wins.
        settings.alsa_device = lower(device) == "blaster" ? "" : std::string(device);
    }

    const std::string_view speech_value = speech == nullptr ? "" : speech;
    if (speech_value.empty() || speech_value == "device") {
        settings.output = OutputKind::device;
    } else if (speech_value.substr(0, 4) == "wav:") {
        settings.output = OutputKind::wav;
        const std::string directory(speech_value.substr(4));
        char resolved[PATH_MAX];
        struct stat status {};
        // realpath fails for a name that does not exist, so stat sees only a resolved path. An
        // empty name, as in a bare "wav:", is refused first.
        if (directory.empty() || ::realpath(directory.c_str(), resolved) == nullptr ||
            ::stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) {
            return problem("KEVORTA_SPEECH: " + directory + " is not a directory");
        }
        // The driver runs in "/", so a relative name would point elsewhere.
        settings.wav_directory = resolved;
    } else {
        return problem("KEVORTA_SPEECH must be device or wav:<directory>, not " +
                       std::string(speech_value));
    }

    std::optional<std::string> chosen = voice_of(voice);
    if (!chosen) {
        // voice is not null here: voice_of answers null with the default voice.
        return problem(unknown_voice(voice));
    }
    settings.voice = std::move(*chosen);
    return SettingsResult{settings, ""};
}

std::optional<std::string> voice_of(const char* voice) {
    const std::string value = lower(voice == nullptr ? "" : voice);
    if (value.empty()) {
        return std::string(default_voice);
    }
    if (voice_entry(value) == nullptr) {
        // The caller words the message, through voice_problem or unknown_voice.
        return std::nullopt;
    }
    return value;
}

std::string voice_problem(std::string_view voice) {
    return unknown_voice(voice);
}

namespace {

std::string current_directory() {
    // Empty when the directory cannot be determined.
    return host::current_directory().value_or(std::string());
}

bool holds_line_break(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::optional<ReadEnd> read_end_of(const char* value) {
    const std::string_view text = value == nullptr ? "" : value;
    if (text.empty() || text == "spoken") {
        return ReadEnd::spoken;
    }
    if (text == "queued") {
        return ReadEnd::queued;
    }
    return std::nullopt;
}

std::string read_end_problem(std::string_view value) {
    return "KEVORTA_READ must be spoken or queued, not " + std::string(value);
}

std::string lexicon_of_this_process() {
    return lexicon_path(std::getenv("KEVORTA_LEXICON"), current_directory());
}

SettingsResult settings_of_this_process() {
    SettingsResult result =
        read_settings({}, std::getenv("KEVORTA_SPEECH"), std::getenv("KEVORTA_VOICE"));
    if (!result.settings) {
        return result;
    }
    DriverSettings& settings = *result.settings;
    const char* read_end = std::getenv("KEVORTA_READ");
    if (const std::optional<ReadEnd> end = read_end_of(read_end)) {
        settings.read_end = *end;
    } else {
        // read_end is not null here, since read_end_of takes null as spoken.
        return problem(read_end_problem(read_end));
    }
    for (const SoundVariable& sound : sound_variables) {
        // A variable set to an empty value is kept as an empty string, unlike an unset one: the
        // player sets the first and unsets the second.
        if (const char* value = std::getenv(sound.variable); value != nullptr) {
            settings.*sound.member = value;
        }
    }
    settings.lexicon_path = lexicon_of_this_process();
    // Pointers into settings, so no string is copied; settings must not change until the check
    // below is done. The voice needs no check, being a known name by now.
    std::vector<const std::string*> values = {&settings.wav_directory, &settings.lexicon_path};
    for (const SoundVariable& sound : sound_variables) {
        if (const std::optional<std::string>& value = settings.*sound.member) {
            values.push_back(&*value);
        }
    }
    for (const std::string* value : values) {
        if (holds_line_break(*value)) {
            return problem("a setting holds a line break: " + *value);
        }
    }
    return result;
}

// An unset sound variable gets no field at all, which settings_from_fields reads back as unset.
// alsa_device has no field either; settings_of_this_process passes no arguments, so it is empty
// there.
std::map<std::string, std::string> settings_fields(const DriverSettings& settings) {
    std::map<std::string, std::string> fields;
    fields["speech"] =
        settings.output == OutputKind::wav ? "wav:" + settings.wav_directory : "device";
    fields["voice"] = settings.voice;
    fields["lexicon"] = settings.lexicon_path;
    fields["read"] = settings.read_end == ReadEnd::queued ? "queued" : "spoken";
    for (const SoundVariable& sound : sound_variables) {
        if (const std::optional<std::string>& value = settings.*sound.member) {
            fields[sound.field] = *value;
        }
    }
    return fields;
}

SettingsResult settings_from_fields(const std::map<std::string, std::string>& fields) {
    DriverSettings settings;
    // Null for an absent field, so that absent and empty can be told apart below.
    const auto field = [&](const char* name) -> const std::string* {
        const auto found = fields.find(name);
        return found == fields.end() ? nullptr : &found->second;
    };
    const std::string* speech = field("speech");
    // An absent field means the device. A WAV directory must start with a slash, and substr(4)
    // keeps it: "wav:/tmp" gives "/tmp". Only the form is checked here, not whether the directory
    // exists.
    if (speech == nullptr || *speech == "device") {
        settings.output = OutputKind::device;
    } else if (speech->rfind("wav:/", 0) == 0) {
        settings.output = OutputKind::wav;
        settings.wav_directory = speech->substr(4);
    } else {
        return problem("KEVORTA_SPEECH must be device or wav:<directory>, not " + *speech);
    }
    if (const std::string* voice = field("voice"); voice != nullptr && !voice->empty()) {
        const auto& voices = known_voices();
        // An exact match, without lowering the case: voice_of has already done that on the asking
        // side. An absent or empty voice leaves the default.
        if (std::find(voices.begin(), voices.end(), *voice) == voices.end()) {
            return problem(unknown_voice(*voice));
        }
        settings.voice = *voice;
    }
    if (const std::string* lexicon = field("lexicon"); lexicon != nullptr && !lexicon->empty()) {
        // A relative name would be looked up from the directory of the process that reads these
        // fields, not that of the one that asked.
        if ((*lexicon)[0] != '/') {
            return problem("the lexicon must be named by an absolute path: " + *lexicon);
        }
        settings.lexicon_path = *lexicon;
    }
    // A READ that says nothing of it (an older one) waits for its text.
    if (const std::string* read_end = field("read")) {
        const std::optional<ReadEnd> end = read_end_of(read_end->c_str());
        if (!end) {
            return problem(read_end_problem(*read_end));
        }
        settings.read_end = *end;
    }
    for (const SoundVariable& sound : sound_variables) {
        // A field that is absent leaves the member without a value, so the player unsets that
        // variable instead of using the driver's own.
        if (const std::string* value = field(sound.field)) {
            settings.*sound.member = *value;
        }
    }
    return SettingsResult{settings, ""};
}

}  // namespace kevorta::speech
