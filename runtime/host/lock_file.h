// Lock files that name their lock: held with flock(2), and removed by their
// holder while still held, so a waiter that then locks the removed file
// knows to open the new one.
#pragma once

#include <string>

#include "runtime/host/unique_fd.h"

namespace kevorta::host {

// Opens `path`, made 0600 when missing, never through a symbolic link and
// closed on exec (a program started meanwhile must not carry the lock
// away). Read-only is enough for flock, so a file an odd umask made 0400
// still serves; `writable` for a holder that writes into it. Invalid, with
// errno set, on a failure.
UniqueFd open_lock_file(const std::string& path, bool writable);

// Takes the exclusive lock on `file`: 0, or an errno value (EWOULDBLOCK
// when another holds it and `wait` is false; a wait goes on through
// signals).
int lock_exclusively(const UniqueFd& file, bool wait);

// Whether the open `file` is still the one `path` names: the holder before
// us removes its file when it is done, and a lock on that removed file
// would keep nobody out.
bool still_named(const UniqueFd& file, const std::string& path);

}  // namespace kevorta::host
