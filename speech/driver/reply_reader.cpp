#include "speech/driver/reply_reader.h"

#include <optional>

namespace kevorta::speech {

void ReplyReader::take(std::string_view bytes) {
    if (!garbled_) {
        pending_.append(bytes);
    }
}

ReplyReader::Next ReplyReader::next(Reply& reply) {
    if (garbled_) {
        return Next::garbled;
    }
    const std::size_t newline = pending_.find('\n');
    if (newline == std::string::npos || newline > max_reply_line) {
        if (pending_.size() > max_reply_line) {
            garbled_ = true;
            pending_.clear();
            return Next::garbled;
        }
        return Next::none;
    }
    const std::optional<Reply> parsed = parse_reply(std::string_view(pending_).substr(0, newline));
    if (!parsed) {
        garbled_ = true;
        pending_.clear();
        return Next::garbled;
    }
    pending_.erase(0, newline + 1);
    reply = *parsed;
    return Next::reply;
}

}  // namespace kevorta::speech
