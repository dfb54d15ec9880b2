#include "speech/driver/reply_reader.h"

#include <optional>

namespace kevorta::speech {

void ReplyReader::take(std::string_view bytes) {
    if (garbled_) {
        return;
    }
    // The lines read already go only now, once per piece, not once per line.
    pending_.erase(0, line_start_);
    searched_ -= line_start_;
    line_start_ = 0;
    pending_.append(bytes);
}

ReplyReader::Next ReplyReader::next(Reply& reply) {
    if (garbled_) {
        return Next::garbled;
    }
    const std::size_t newline = pending_.find('\n', searched_);
    if (newline == std::string::npos || newline - line_start_ > line_limit_) {
        searched_ = pending_.size();  // bytes in pieces are looked at once
        if (pending_.size() - line_start_ > line_limit_) {
            garbled_ = true;
            pending_.clear();
            return Next::garbled;
        }
        return Next::none;
    }
    const std::optional<Reply> parsed =
        parse_reply(std::string_view(pending_).substr(line_start_, newline - line_start_));
    if (!parsed) {
        garbled_ = true;
        pending_.clear();
        return Next::garbled;
    }
    line_start_ = newline + 1;
    searched_ = line_start_;
    reply = *parsed;
    return Next::reply;
}

}  // namespace kevorta::speech
