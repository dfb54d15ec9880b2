// READ: speaks its standard input through the resident driver and ends when
// the text has been spoken, or, under KEVORTA_READ=queued, once the driver
// has taken the whole text. READ --print prints the text as the engine will
// be given it, READ --words the words the engine will say; neither needs
// the driver. READ --check has the driver open the route this process's
// texts would take, in the queue's turn, and close it without a sound.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "runtime/host/descriptor_io.h"
#include "runtime/log.h"
#include "runtime/usage.h"
#include "speech/driver/client.h"
#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"
#include "speech/engine/speech_engine.h"
#include "speech/text/announcement.h"
#include "speech/text/lexicon.h"

namespace kevorta::speech {
namespace {

enum class Mode { speak, print, words, check_route };

void tell_version_mismatch(const ExchangeResult& result) {
    if (const std::optional<std::string> mismatch = version_mismatch(result)) {
        std::fprintf(stderr, "READ: %s\n", mismatch->c_str());
        log_event(LogLevel::warning, *mismatch);
    }
}

// Prints what would be spoken, as one line.
int show(Mode mode, const std::string& text) {
    const SpokenText spoken = normalise_for_speech(text, lexicon_of_this_process());
    std::string line;
    if (mode == Mode::print) {
        line = spoken.text;
    } else {
        // The voice as a text would be spoken with it, read by the same rule
        // as for speaking; where the sound would go does not matter here.
        const char* setting = std::getenv("KEVORTA_VOICE");
        const std::optional<std::string> voice = voice_of(setting);
        if (!voice) {
            throw std::runtime_error(voice_problem(setting));
        }
        const std::unique_ptr<SpeechEngine> engine = load_voice_engine(*voice);
        for (const std::string& piece : cut_into_pieces(spoken.text)) {
            for (const std::string& word : engine->engine_words(piece)) {
                line += (line.empty() ? "" : " ") + word;
            }
        }
    }
    line += '\n';
    return host::write_all(1, line.data(), line.size()) ? 0 : 1;
}

// Reads all of standard input, even past the `limit` bytes that are kept,
// so a writer on a pipe never blocks on us. False when it cannot be read.
bool read_text(std::string& text, std::size_t limit = max_request_body) {
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        const long got = host::read_some(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            if (errno == EBADF) {
                break;  // no standard input: an empty text
            }
            std::fprintf(stderr, "READ: cannot read the text: %s\n", std::strerror(errno));
            return false;
        }
        if (got == 0) {
            break;
        }
        const std::size_t room = limit - text.size();
        const auto size = static_cast<std::size_t>(got);
        text.append(buffer, std::min(size, room));
        total += size;
    }
    if (total > limit) {
        // Far more than is ever spoken: the driver speaks the first part.
        std::fprintf(stderr, "READ: text longer than %zu bytes: the rest is not spoken\n", limit);
        log_event(LogLevel::warning, "text of " + std::to_string(total) +
                                         " bytes cut to its first " + std::to_string(limit) +
                                         " bytes");
    }
    return true;
}

// The sound settings a check tried, as one line for the sysop.
std::string tried_settings(const DriverSettings& settings) {
    std::string line = "sound settings: KEVORTA_SPEECH=";
    line += settings.output == OutputKind::wav ? "wav:" + settings.wav_directory : "device";
    std::string unset;
    for (const SoundVariable& sound : sound_variables) {
        if (const std::optional<std::string>& value = settings.*sound.member) {
            line += std::string(" ") + sound.variable + "=" + *value;
        } else {
            unset += std::string(unset.empty() ? "" : ", ") + sound.variable;
        }
    }
    if (!unset.empty()) {
        line += " (unset: " + unset + ")";
    }
    return line + "\n";
}

int check_route(const DriverSettings& settings) {
    std::string out = tried_settings(settings);
    std::map<std::string, std::string> fields = settings_fields(settings);
    if (const std::optional<NodeKey> node = requesting_node()) {
        fields["node"] = node->key;
    }
    const ExchangeResult result = exchange_with_driver(
        verb_check_route, encode_request(fields),
        [](const std::string& note) { std::fprintf(stderr, "READ: %s\n", note.c_str()); });
    tell_version_mismatch(result);
    if (result.status != ExchangeStatus::ok) {
        (void)host::write_all(1, out.data(), out.size());
        log_event(LogLevel::error, "sound route fails: " + result.text);
        return exit_status_of(result, "READ");
    }
    out += "sound route: " + result.text + "\n";
    // A login session finds its own server through XDG_RUNTIME_DIR; a BBS
    // started as a service has neither, and its READ would find nothing.
    if (settings.output == OutputKind::device && result.text.rfind("PulseAudio", 0) == 0 &&
        !settings.pulse_server && settings.sound_runtime_directory) {
        out += "warning: the sound server was found only through XDG_RUNTIME_DIR=" +
               *settings.sound_runtime_directory +
               " of this login; a BBS run as a service has no such directory: set "
               "PULSE_SERVER for it\n";
    }
    log_event(LogLevel::info, "sound route works: " + result.text);
    return host::write_all(1, out.data(), out.size()) ? 0 : 1;
}

int run(int argc, char** argv) {
    host::ensure_standard_descriptors();
    open_log("READ");
    Mode mode = Mode::speak;
    // Other arguments are ignored, as they always were.
    if (argc >= 2 && std::strcmp(argv[1], "--print") == 0) {
        mode = Mode::print;
    } else if (argc >= 2 && std::strcmp(argv[1], "--words") == 0) {
        mode = Mode::words;
    } else if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
        mode = Mode::check_route;
    }
    if (mode == Mode::print || mode == Mode::words) {
        std::string text;
        if (!read_text(text)) {
            return 1;
        }
        try {
            return show(mode, text);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "READ: %s\n", error.what());
            return 1;
        }
    }
    // The settings are read before the text: a bad one fails at once.
    const SettingsResult settings = settings_of_this_process();
    if (!settings.settings) {
        std::fprintf(stderr, "READ: %s\n", settings.problem.c_str());
        log_event(LogLevel::error, "text not spoken: " + settings.problem);
        return 1;
    }
    if (mode == Mode::check_route) {
        return check_route(*settings.settings);
    }
    std::map<std::string, std::string> fields = settings_fields(*settings.settings);
    if (const std::optional<NodeKey> node = requesting_node()) {
        fields["node"] = node->key;
    }
    // The settings and the text together are what the driver takes at most.
    const std::string field_block = encode_request(fields);
    if (field_block.size() >= max_request_body) {
        std::fprintf(stderr, "READ: the settings are too long\n");
        log_event(LogLevel::error, "text not spoken: the settings are too long");
        return 1;
    }
    std::string text;
    if (!read_text(text, max_request_body - field_block.size())) {
        return 1;
    }
    const std::string request = field_block + text;
    log_caller_data(LogLevel::info, "text handed to the speech driver", text);
    const ExchangeResult result = exchange_with_driver(
        verb_speak, request,
        [](const std::string& note) { std::fprintf(stderr, "READ: %s\n", note.c_str()); });
    tell_version_mismatch(result);
    if (result.status == ExchangeStatus::ok) {
        // Under KEVORTA_READ=queued the driver has the whole text and speaks
        // it in its turn; whether it is heard, only the driver's log tells.
        log_event(LogLevel::info, (settings.settings->read_end == ReadEnd::queued
                                       ? "text accepted by the speech driver: "
                                       : "text spoken: ") +
                                      result.text);
    } else {
        log_event(LogLevel::error, "text not spoken: " + result.text);
    }
    return exit_status_of(result, "READ");
}

}  // namespace
}  // namespace kevorta::speech

int main(int argc, char** argv) {
    kevorta::answer_help_or_version(
        argc, argv, "READ",
        "usage: READ < TEXT\n"
        "       READ --print < TEXT\n"
        "       READ --words < TEXT\n"
        "       READ --check\n"
        "Speaks its standard input through the resident speech driver and ends\n"
        "when the text has been spoken (KEVORTA_READ=queued: once the driver has\n"
        "the whole text; status 0 then means accepted, not heard). --print shows the text as the "
        "engine\n"
        "will be given it, --words the words it will say; neither needs the\n"
        "driver. --check has the driver open the sound route a text would take\n"
        "and close it again, without a sound, and prints the settings it tried.\n"
        "See ke-vorta-speech(1).\n");
    return kevorta::speech::run(argc, argv);
}
