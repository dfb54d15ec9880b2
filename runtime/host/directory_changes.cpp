// Directory changes over inotify(7).
#include "runtime/host/directory_changes.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace kevorta::host {

void DirectoryChanges::start() {
    // Set even when inotify fails, so `watching` tells that `start` was called, not that events
    // will come.
    started_ = true;
    watch_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch_.valid() && ::inotify_add_watch(watch_.get(), directory_.c_str(),
                                              IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                                  IN_ATTRIB | IN_CLOSE_WRITE) < 0) {
        watch_.reset();
    }
}

void DirectoryChanges::wait(std::chrono::steady_clock::time_point give_up) {
    if (!watch_.valid()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    // The cast drops part of a millisecond; the 1 added below keeps poll from returning just
    // before `give_up`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    pollfd change{watch_.get(), POLLIN, 0};
    (void)::poll(&change, 1, static_cast<int>(std::max<long long>(0, left.count()) + 1));
    alignas(inotify_event) char events[4096];
    // Empties the queue, so that a burst of events counts as one change and does not end the next
    // wait at once. The descriptor is non-blocking, so read fails once nothing is left.
    while (::read(watch_.get(), events, sizeof events) > 0) {
    }
}

}  // namespace kevorta::host
