// Arbitrary bytes from a driver through the clients' reply reader, in
// pieces whose sizes the input chooses, checked against the whole stream
// split at its line ends: the same replies in the same order, each the
// word and text of its line; a garbled line (no reply word, or a line over
// the bound) ends the answer and nothing after it is read; and every reply
// the driver can write reads back as what it wrote.
//
// The input: a first byte that sets the piece sizes and the line bound,
// then the stream.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "speech/driver/protocol.h"
#include "speech/driver/reply_reader.h"

namespace {

using kevorta::fuzz::require;
using kevorta::speech::Reply;
using kevorta::speech::ReplyKind;
using kevorta::speech::ReplyReader;

struct Reading {
    std::vector<Reply> replies;
    bool garbled = false;
};

bool same(const Reading& left, const Reading& right) {
    if (left.garbled != right.garbled || left.replies.size() != right.replies.size()) {
        return false;
    }
    for (std::size_t index = 0; index < left.replies.size(); ++index) {
        if (left.replies[index].kind != right.replies[index].kind ||
            left.replies[index].text != right.replies[index].text) {
            return false;
        }
    }
    return true;
}

// The rules over the whole stream.
Reading expected_of(std::string_view stream, std::size_t limit) {
    Reading reading;
    while (!stream.empty()) {
        const std::size_t newline = stream.find('\n');
        const std::size_t length = newline == std::string_view::npos ? stream.size() : newline;
        if (length > limit) {
            reading.garbled = true;
            return reading;
        }
        if (newline == std::string_view::npos) {
            return reading;  // an unfinished line: more is to come
        }
        const std::string_view line = stream.substr(0, newline);
        const std::size_t blank = line.find(' ');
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
            reading.garbled = true;
            return reading;
        }
        reply.text = blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1));
        reading.replies.push_back(reply);
        stream.remove_prefix(newline + 1);
    }
    return reading;
}

// Takes every reply the reader has now; false once it is garbled.
bool drain(ReplyReader& reader, Reading& reading) {
    for (;;) {
        Reply reply;
        switch (reader.next(reply)) {
            case ReplyReader::Next::none:
                return true;
            case ReplyReader::Next::reply:
                require(reply.text.find('\n') == std::string::npos, "a line end in a reply");
                reading.replies.push_back(reply);
                break;
            case ReplyReader::Next::garbled:
                require(!reading.garbled, "garbled twice");
                reading.garbled = true;
                require(reader.next(reply) == ReplyReader::Next::garbled, "read on after garble");
                return false;
        }
    }
}

void check_round_trip(std::string_view text, unsigned choice) {
    constexpr ReplyKind kinds[] = {ReplyKind::note, ReplyKind::wait, ReplyKind::ok,
                                   ReplyKind::fail, ReplyKind::gone, ReplyKind::version};
    {
        const ReplyKind kind = kinds[choice % std::size(kinds)];
        ReplyReader reader;
        reader.take(kevorta::speech::reply_line(kind, text));
        Reply reply;
        require(reader.next(reply) == ReplyReader::Next::reply, "a written reply not read");
        require(reply.kind == kind, "a written reply read as another kind");
        std::string flattened(text);
        for (char& character : flattened) {
            character = character == '\n' || character == '\r' ? ' ' : character;
        }
        require(reply.text == flattened, "a written reply's text changed");
        require(reader.next(reply) == ReplyReader::Next::none, "more than the one reply written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned cut = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A line bound the input can pass, so the bound itself is tried; the
    // programs' far larger one follows the same code.
    const std::size_t limit = 16 + (cut & 0x3F);
    const Reading expected = expected_of(stream, limit);

    ReplyReader whole(limit);
    whole.take(stream);
    Reading at_once;
    drain(whole, at_once);
    require(same(at_once, expected), "the whole stream read otherwise than its lines say");

    // Pieces of 1 to 61 bytes, the reader drained after each as a client does.
    ReplyReader pieces(limit);
    Reading in_pieces;
    std::size_t at = 0;
    for (unsigned turn = 0; at < stream.size(); ++turn) {
        const std::size_t length = 1 + ((cut >> (turn % 4 * 2)) & 3) * 20;
        pieces.take(stream.substr(at, length));
        at += length;
        if (!drain(pieces, in_pieces)) {
            break;
        }
    }
    require(same(in_pieces, expected), "the stream in pieces read otherwise than its lines say");

    // A reply's text is a driver message: a line or two.
    if (stream.size() <= 256) {
        check_round_trip(stream, cut);
    }
    return 0;
}
