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
    enum class Next {
        none,     // no whole line yet: take more bytes
        reply,    // `reply` holds the next line's reply
        garbled,  // a line that is no reply, or one too long; nothing follows
    };

    void take(std::string_view bytes);
    Next next(Reply& reply);

  private:
    std::string pending_;
    bool garbled_ = false;
};

}  // namespace kevorta::speech
