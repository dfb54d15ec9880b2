// What READ, REMOVE and SBTALKER say to the driver over its socket.
//
// A request is one line "<VERB> <length>\n" followed by <length> bytes of
// body. The driver answers with lines: any number of "NOTE <text>\n" and
// "WAIT \n" (sent every few seconds while a text waits or is spoken, so the
// client can tell a busy driver from a hung one), then one "OK <text>\n",
// "FAIL <text>\n" or "GONE <text>\n" (it is going away and did not take the
// request: a driver started afresh can), and then closes the connection.
//
// The protocol has a version. A request whose fields carry "protocol=<n>"
// (encode_request) is answered first with "VERSION <n>\n", the driver's own;
// a driver that answers without one is of version 1, which had none. A
// driver never sends VERSION or GONE to a client that named no version.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kevorta::speech {

// This build's protocol version. Version 1 was the protocol before versions
// were named; 2 added VERSION and GONE.
inline constexpr int protocol_version = 2;

// Bodies start with "name=value" lines up to an empty line (encode_fields).
inline constexpr std::string_view verb_hello = "HELLO";    // is a driver there?
inline constexpr std::string_view verb_load = "LOAD";      // node, anchor, device, voice
inline constexpr std::string_view verb_speak = "SPEAK";    // node and settings; then the text
inline constexpr std::string_view verb_unload = "UNLOAD";  // node: end its load
// node and settings, no text: in its turn the route a text would take is
// opened and closed again, without a sound; OK names the route.
inline constexpr std::string_view verb_check_route = "ROUTE";

// The most a READ hands over; far beyond what is ever spoken
// (max_spoken_characters), so cleaning still sees every letter that could be.
inline constexpr std::size_t max_request_body = 1024 * 1024;
inline constexpr std::size_t max_header_line = 64;

// A request body: "name=value" lines up to an empty line, then the rest.
// Values never hold a line break.
std::string encode_fields(const std::map<std::string, std::string>& fields);
// Nothing when the field block is malformed; `rest` is what follows it.
std::optional<std::map<std::string, std::string>> decode_fields(std::string_view body,
                                                                std::string_view& rest);
// A request's field block: `fields` and this build's protocol version.
std::string encode_request(std::map<std::string, std::string> fields);
// The protocol version a request's fields name; nothing when they name none
// or one that is no number.
std::optional<int> protocol_of(const std::map<std::string, std::string>& fields);

struct RequestHeader {
    std::string verb;
    std::size_t length = 0;
};

// Parses a header line without its newline; nothing when it is malformed or
// the length exceeds max_request_body.
std::optional<RequestHeader> parse_request_header(std::string_view line);

std::string request_header(std::string_view verb, std::size_t length);

enum class ReplyKind { note, wait, ok, fail, gone, version };

// How often a waiting client hears WAIT, and how long a client waits for any
// line before it gives the driver up as hung.
inline constexpr int keepalive_interval_ms = 5000;
inline constexpr int client_silence_limit_ms = 60000;

struct Reply {
    ReplyKind kind = ReplyKind::fail;
    std::string text;
};

// Parses one reply line without its newline; nothing when it is malformed.
std::optional<Reply> parse_reply(std::string_view line);

// One reply line with its newline; line breaks inside `text` become blanks.
std::string reply_line(ReplyKind kind, std::string_view text);

// The user id of the process at the other end of a Unix socket, or nothing.
std::optional<unsigned> peer_user(int socket);

}  // namespace kevorta::speech
