/*
 * Turns requests and replies into lines of bytes and back, for both ends of the driver's Unix
 * socket. A request body opens with the field block from encode_request, and request_header
 * announces the length of the whole body; the receiving end undoes this with parse_request_header,
 * then decode_fields, then protocol_of. Input that breaks the format yields nothing rather than a
 * partly filled result. No state is kept between calls, so collecting whole lines and bodies is up
 * to the caller.
 */
#include "speech/driver/protocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace kevorta::speech {

std::optional<RequestHeader> parse_request_header(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) {
        return std::nullopt;
    }
    RequestHeader header;
    header.verb = std::string(line.substr(0, blank));
    const std::string_view digits = line.substr(blank + 1);
    // Nine digits always fit the length's type, so an endless number is refused before it is
    // converted; max_request_body itself has seven.
    if (digits.empty() || digits.size() > 9) {
        return std::nullopt;
    }
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), header.length);
    // from_chars stops at the first character that is no digit, so `end` must have reached the end
    // of the line: "SPEAK 12" gives 12, "SPEAK 12x" is refused.
    if (error != std::errc{} || end != digits.data() + digits.size() ||
        header.length > max_request_body) {
        return std::nullopt;
    }
    return header;
}

std::string request_header(std::string_view verb, std::size_t length) {
    return std::string(verb) + ' ' + std::to_string(length) + '\n';
}

std::optional<Reply> parse_reply(std::string_view line) {
    const std::size_t blank = line.find(' ');
    // With no blank in the line, substr takes all of it, so "OK" and "OK " both give an ok reply
    // with empty text.
    const std::string_view word = line.substr(0, blank);
    Reply reply;
    if (word == "NOTE") {
        reply.kind = ReplyKind::note;
    } else if (word == "WAIT") {
        reply.kind = ReplyKind::wait;
    } else if (word == "OK") {
        reply.kind = ReplyKind::ok;
    } else if (word == "FAIL") {
        reply.kind = ReplyKind::fail;
    } else if (word == "GONE") {
        reply.kind = ReplyKind::gone;
    } else if (word == "VERSION") {
        reply.kind = ReplyKind::version;
    } else {
        return std::nullopt;
    }
    if (blank != std::string_view::npos) {
        reply.text = std::string(line.substr(blank + 1));
    }
    return reply;
}

std::string reply_line(ReplyKind kind, std::string_view text) {
    std::string line = kind == ReplyKind::note      ? "NOTE "
                       : kind == ReplyKind::wait    ? "WAIT "
                       : kind == ReplyKind::ok      ? "OK "
                       : kind == ReplyKind::gone    ? "GONE "
                       : kind == ReplyKind::version ? "VERSION "
                                                    : "FAIL ";
    const std::size_t start = line.size();
    line.append(text);
    // A line break left in the text would end the reply early, and the reader would take the
    // remainder for another reply. Only the part from `start` on is touched.
    std::replace_if(
        line.begin() + static_cast<std::ptrdiff_t>(start), line.end(),
        [](char character) { return character == '\n' || character == '\r'; }, ' ');
    line += '\n';
    return line;
}

// Names and values are written as they are, so the caller must keep line breaks out of both and
// '=' out of names. An empty map gives a lone newline, which decode_fields reads as a block
// without fields.
std::string encode_fields(const std::map<std::string, std::string>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += name;
        body += '=';
        body += value;
        body += '\n';
    }
    body += '\n';
    return body;
}

std::optional<std::map<std::string, std::string>> decode_fields(std::string_view body,
                                                                std::string_view& rest) {
    std::map<std::string, std::string> fields;
    // No request has more than a handful of fields: a block of thousands
    // is no field block.
    constexpr int max_fields = 32;
    // The bound is inclusive because the closing empty line takes a turn too: 32 fields and the
    // empty line make 33 turns, and a 33rd field ends in a refusal.
    for (int lines = 0; lines <= max_fields; ++lines) {
        const std::size_t newline = body.find('\n');
        if (newline == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view line = body.substr(0, newline);
        body.remove_prefix(newline + 1);
        if (line.empty()) {
            rest = body;
            return fields;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return std::nullopt;
        }
        // The split is at the first '=', so "a=b=c" gives the value "b=c". When a name comes
        // twice, the later value wins.
        fields[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return std::nullopt;
}

std::string encode_request(std::map<std::string, std::string> fields) {
    fields["protocol"] = std::to_string(protocol_version);
    return encode_fields(fields);
}

std::optional<int> protocol_of(const std::map<std::string, std::string>& fields) {
    const auto found = fields.find("protocol");
    if (found == fields.end() || found->second.empty() || found->second.size() > 6) {
        return std::nullopt;
    }
    int version = 0;
    const std::string& digits = found->second;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), version);
    // Six digits at most cannot overflow an int. from_chars takes a minus sign for a signed type,
    // so "-2" parses and is turned away by the lower bound.
    if (error != std::errc{} || end != digits.data() + digits.size() || version < 1) {
        return std::nullopt;
    }
    return version;
}

std::optional<unsigned> peer_user(int socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

}  // namespace kevorta::speech
