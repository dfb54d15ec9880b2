/*
 * Decides whether a request's decoded fields may be used, and words the refusal if not.
 * fields_problem goes through the fields in name order and stops at the first problem, testing
 * name, control bytes, length and then the form its helper knows for that name. What a verb
 * requires is looked at last, once each value present has passed.
 */
#include "speech/driver/request_checks.h"

#include <algorithm>

#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"

namespace kevorta::speech {
namespace {

bool control_byte(char character) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would count as below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(character);
    return byte < 0x20 || byte == 0x7f;
}

bool name_character(char character) {
    return (character >= 'a' && character <= 'z') || character == '_';
}

bool absolute(const std::string& value) {
    return !value.empty() && value[0] == '/';
}

// The form of each field the driver uses; empty when it is right.
std::string form_problem(const std::string& name, const std::string& value) {
    if (name == "anchor") {
        return parse_anchor(value) ? "" : "is no process";
    }
    if (name == "voice") {
        const auto& voices = known_voices();
        return value.empty() || std::find(voices.begin(), voices.end(), value) != voices.end()
                   ? ""
                   : "is no known voice";
    }
    if (name == "speech") {
        // "wav:/tmp/out" leaves "/tmp/out" after the four-character prefix and passes; "wav:out"
        // is refused.
        return value == "device" || (value.rfind("wav:", 0) == 0 && absolute(value.substr(4)))
                   ? ""
                   : "must be device or wav:<absolute directory>";
    }
    if (name == "read") {
        // c_str() would hide whatever follows a NUL, but fields_problem has refused control bytes
        // before it asks for the form.
        return read_end_of(value.c_str()) ? "" : "must be spoken or queued";
    }
    if (name == "protocol") {
        return protocol_of({{name, value}}) ? "" : "is no protocol version";
    }
    if (name == "lexicon") {
        return value.empty() || absolute(value) ? "" : "must be an absolute path";
    }
    // Names without a rule, "node" among them, pass here with any value.
    return "";
}

}  // namespace

std::optional<std::string> fields_problem(std::string_view verb,
                                          const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields) {
        // The name is tested first because the later messages quote it; this one leaves it out.
        if (name.size() > max_field_name ||
            !std::all_of(name.begin(), name.end(), name_character)) {
            return "Malformed request: a field name is not a word";
        }
        if (std::any_of(value.begin(), value.end(), control_byte)) {
            return "Malformed request: field " + name + " holds a control byte";
        }
        if (value.size() > max_field_value) {
            return "Malformed request: field " + name + " is longer than " +
                   std::to_string(max_field_value) + " bytes";
        }
        if (const std::string problem = form_problem(name, value); !problem.empty()) {
            return "Malformed request: field " + name + " " + problem;
        }
    }
    // The order matters: at() throws for a missing key, so count() has to come before it.
    if (verb == verb_load &&
        (fields.count("node") == 0 || fields.at("node").empty() || fields.count("anchor") == 0)) {
        return std::string("Malformed load request");
    }
    return std::nullopt;
}

}  // namespace kevorta::speech
