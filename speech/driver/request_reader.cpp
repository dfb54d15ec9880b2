#include "speech/driver/request_reader.h"

#include <algorithm>
#include <optional>

namespace kevorta::speech {

RequestReader::Event RequestReader::take(std::string_view bytes) {
    if (stage_ == Stage::done) {
        return Event::finished;
    }
    if (stage_ == Stage::header) {
        // Never more than one header line is held, whatever a peer sends.
        const std::size_t room = max_header_line + 1 - input_.size();
        const std::size_t newline = bytes.find('\n');
        const std::size_t line_part = newline == std::string_view::npos ? bytes.size() : newline;
        input_.append(bytes.substr(0, std::min(line_part, room)));
        // A line over the bound is refused however its bytes arrive.
        if (input_.size() > max_header_line) {
            stage_ = Stage::done;
            problem_ = "Malformed request";
            return Event::refused;
        }
        if (newline == std::string_view::npos) {
            return Event::incomplete;
        }
        const std::optional<RequestHeader> header = parse_request_header(input_);
        if (!header) {
            stage_ = Stage::done;
            problem_ = "Malformed or oversized request";
            return Event::refused;
        }
        header_ = *header;
        input_.clear();
        stage_ = Stage::body;
        bytes.remove_prefix(newline + 1);
    }
    // Bytes past the body are not part of the request.
    input_.append(bytes.substr(0, header_.length - input_.size()));
    if (input_.size() < header_.length) {
        return Event::incomplete;
    }
    stage_ = Stage::done;
    return Event::request;
}

}  // namespace kevorta::speech
