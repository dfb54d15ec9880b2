// Arbitrary request bodies through the driver's field block and the
// settings a READ hands over with its text: the fields decoded are those a
// writer can write (names without "=" or a line end, values without a line
// end), written again they decode to the same fields and the same rest; the
// rest is the body's own tail; settings taken are only absolute paths and
// known voices; an anchor is a positive process id and a start time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"

namespace {

using kevorta::fuzz::require;
namespace speech = kevorta::speech;

void check_settings(const std::map<std::string, std::string>& fields) {
    const speech::SettingsResult result = speech::settings_from_fields(fields);
    require(result.settings.has_value() == result.problem.empty(), "settings and a problem");
    if (!result.settings) {
        return;
    }
    const speech::DriverSettings& settings = *result.settings;
    if (settings.output == speech::OutputKind::wav) {
        require(!settings.wav_directory.empty() && settings.wav_directory[0] == '/',
                "a WAV directory that is no absolute path");
    }
    require(settings.lexicon_path.empty() || settings.lexicon_path[0] == '/',
            "a lexicon that is no absolute path");
    const auto& voices = speech::known_voices();
    require(std::find(voices.begin(), voices.end(), settings.voice) != voices.end(),
            "an unknown voice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string_view rest;
    const auto fields = speech::decode_fields(body, rest);
    if (fields) {
        require(rest.data() + rest.size() == body.data() + body.size(), "a rest that is no tail");
        for (const auto& [name, value] : *fields) {
            require(!name.empty(), "an empty field name");
            require(name.find_first_of("=\n") == std::string::npos, "a name with = or a line end");
            require(value.find('\n') == std::string::npos, "a value with a line end");
        }
        const std::string again = speech::encode_fields(*fields) + std::string(rest);
        std::string_view rest_again;
        const auto decoded_again = speech::decode_fields(again, rest_again);
        require(decoded_again && *decoded_again == *fields, "fields written again read otherwise");
        require(rest_again == rest, "the rest moved when the fields were written again");
        check_settings(*fields);
        if (const auto anchor = fields->find("anchor"); anchor != fields->end()) {
            if (const auto parsed = speech::parse_anchor(anchor->second)) {
                require(parsed->process > 0, "an anchor without a process");
                const auto again_parsed = speech::parse_anchor(parsed->text());
                require(again_parsed && again_parsed->process == parsed->process &&
                            again_parsed->start == parsed->start,
                        "an anchor written again reads otherwise");
            }
        }
    } else {
        // Refused: no field block ends in it, or a line in it is no field.
        require(body.find('\n') != 0, "a body opening with its empty line refused");
    }
    return 0;
}
