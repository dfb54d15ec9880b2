// Writing to descriptors and keeping the standard handles taken.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kevorta::speech {

// The text of errno value `error`, for messages.
std::string error_text(int error);

// Writes all of `data`; false (errno set) on failure. Retries on EINTR and
// never raises SIGPIPE on sockets.
bool write_all(int fd, const void* data, std::size_t size);

// Closes every descriptor from 3 on but those in `keep` (any order).
void close_descriptors_but(std::vector<int> keep);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no socket or pipe opened later takes the place of a standard handle.
void ensure_standard_descriptors();

}  // namespace kevorta::speech
