// Arbitrary bytes from a peer through the driver's request reader, in
// pieces whose sizes the input also chooses, checked against what the
// whole byte stream says: a request is taken only when its header line is
// well formed, at most 64 bytes, and announces at most the body limit; its
// body is exactly the bytes after the header, never one more; the outcome
// does not depend on how the bytes were cut; and a connection gets one
// answer at most, after which nothing is read.
//
// The input: a first byte that sets the piece sizes, then the stream.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/checks.h"
#include "speech/driver/protocol.h"
#include "speech/driver/request_reader.h"

namespace {

using kevorta::fuzz::require;
using kevorta::speech::max_header_line;
using kevorta::speech::max_request_body;
using kevorta::speech::RequestReader;

struct Expected {
    RequestReader::Event event = RequestReader::Event::incomplete;
    std::string verb;
    std::string body;
};

// The rules, applied to the whole stream at once.
Expected expected_of(std::string_view stream) {
    Expected expected;
    const std::size_t newline = stream.find('\n');
    const std::size_t line_length = newline == std::string_view::npos ? stream.size() : newline;
    if (line_length > max_header_line) {
        expected.event = RequestReader::Event::refused;
        return expected;
    }
    if (newline == std::string_view::npos) {
        return expected;  // still waiting for the line's end
    }
    const std::string_view line = stream.substr(0, newline);
    const std::size_t blank = line.find(' ');
    const std::string_view digits =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    bool all_digits = !digits.empty() && digits.size() <= 9;
    for (const char character : digits) {
        all_digits = all_digits && character >= '0' && character <= '9';
    }
    std::size_t length = 0;
    for (const char character : digits) {
        length = all_digits ? length * 10 + static_cast<std::size_t>(character - '0') : 0;
    }
    if (blank == 0 || !all_digits || length > max_request_body) {
        expected.event = RequestReader::Event::refused;
        return expected;
    }
    const std::string_view rest = stream.substr(newline + 1);
    if (rest.size() < length) {
        return expected;
    }
    expected.event = RequestReader::Event::request;
    expected.verb = std::string(line.substr(0, blank));
    expected.body = std::string(rest.substr(0, length));
    return expected;
}

struct Session {
    RequestReader reader;
    int answers = 0;
    RequestReader::Event last = RequestReader::Event::incomplete;
};

void take(Session& session, std::string_view piece) {
    const RequestReader::Event event = session.reader.take(piece);
    if (event == RequestReader::Event::request || event == RequestReader::Event::refused) {
        ++session.answers;
        session.last = event;
        require(session.reader.body().size() <= max_request_body, "a body over the limit");
    } else if (event == RequestReader::Event::finished) {
        require(session.answers == 1, "finished before any answer");
    } else {
        require(session.answers == 0, "more needed after the answer");
    }
    require(session.answers <= 1, "a connection answered twice");
}

void check(const Session& session, const Expected& expected, const char* how) {
    require(session.last == expected.event, how);
    if (expected.event == RequestReader::Event::request) {
        require(session.reader.header().verb == expected.verb, "another verb than the stream's");
        require(session.reader.header().length == expected.body.size(), "another length");
        require(session.reader.body() == expected.body, "another body than the stream's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned cut = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Expected expected = expected_of(stream);

    Session whole;
    take(whole, stream);
    check(whole, expected, "the whole stream read otherwise than its rules say");

    // Pieces of 1 to 16 bytes, sizes cycling as the first byte says, and an
    // empty read among them (a wakeup with nothing new).
    Session pieces;
    std::size_t at = 0;
    for (unsigned turn = 0; at < stream.size(); ++turn) {
        const std::size_t length = 1 + ((cut >> (turn % 4 * 2)) & 3) * 5;
        take(pieces, stream.substr(at, length));
        at += length;
        if (turn == cut % 7) {
            take(pieces, std::string_view());
        }
    }
    if (expected.event != RequestReader::Event::incomplete) {
        // Once answered, whatever else the peer sends is not read.
        require(pieces.reader.take("more") == RequestReader::Event::finished, "read on after");
    }
    check(pieces, expected, "the stream in pieces read otherwise than its rules say");
    return 0;
}
