// Writing to descriptors, and the descriptors a new process starts with.
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/host/unique_fd.h"

namespace kevorta::host {

// Writes all of `data`; false (errno set) on a failure: a closed pipe or
// socket, a full disk. Retries on EINTR and never raises SIGPIPE on sockets.
bool write_all(int fd, const void* data, std::size_t size);

// Whether `fd` is a terminal.
bool is_terminal(int fd);

// One read(2) of up to `size` bytes: the count, 0 at the end, or -1 with
// errno set (EINTR included: the caller decides whether to go on).
long read_some(int fd, void* buffer, std::size_t size);

// A new descriptor (3 or above, closed on exec) for what `fd` refers to;
// invalid, with errno set, on a failure.
UniqueFd duplicate_descriptor(int fd);

// /dev/null opened for reading (closed on exec); invalid, with errno set,
// on a failure.
UniqueFd open_null_input();

// Closes every descriptor from 3 on but those in `keep` (any order).
void close_descriptors_except(std::vector<int> keep);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no socket or pipe opened later takes the place of a standard handle.
void ensure_standard_descriptors();

}  // namespace kevorta::host
