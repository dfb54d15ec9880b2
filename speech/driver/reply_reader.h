// The driver's answer as its bytes arrive at a client, in pieces of any
// size, taken apart into reply lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "speech/driver/protocol.h"

namespace kevorta::speech {

// A reply line is a few words of the driver's; a line that runs on beyond
// this is no answer at all.
inline constexpr std::size_t max_reply_line = 64 * 1024;

class ReplyReader {
  public:
    // `line_limit` other than max_reply_line is for tests, to reach the bound.
    explicit ReplyReader(std::size_t line_limit = max_reply_line) : line_limit_(line_limit) {}

    enum class Next {
        none,     // no whole line yet: take more bytes
        reply,    // `reply` holds the next line's reply
        garbled,  // a line that is no reply, or one too long; nothing follows
    };

    void take(std::string_view bytes);
    Next next(Reply& reply);

  private:
    std::size_t line_limit_;
    std::string pending_;
    std::size_t line_start_ = 0;  // where the next line begins in pending_
    std::size_t searched_ = 0;    // no line end before this in pending_
    bool garbled_ = false;
};

}  // namespace kevorta::speech
