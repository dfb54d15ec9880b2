// One connection's request as its bytes arrive, in pieces of any size: the
// header line, then exactly the body it announces. The driver answers once,
// when the reader has a request or has refused one; nothing the peer sends
// afterwards is read.
#pragma once

#include <string>
#include <string_view>

#include "speech/driver/protocol.h"

namespace kevorta::speech {

class RequestReader {
  public:
    enum class Event {
        incomplete,  // more bytes are needed
        request,     // header() and body() hold the request
        refused,     // problem() says why; the answer is a FAIL
        finished,    // a request or refusal came already: the bytes are ignored
    };

    // Takes the next bytes from the peer. `request` or `refused` comes at
    // most once per connection.
    Event take(std::string_view bytes);

    const RequestHeader& header() const { return header_; }
    const std::string& body() const { return input_; }
    const std::string& problem() const { return problem_; }

  private:
    enum class Stage { header, body, done };
    Stage stage_ = Stage::header;
    std::string input_;
    RequestHeader header_;
    std::string problem_;
};

}  // namespace kevorta::speech
