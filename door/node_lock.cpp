// NodeLock: one try without waiting, then a blocking flock.
#include "door/node_lock.h"

#include <cerrno>
#include <cstring>

#include "runtime/host/dos_path.h"
#include "runtime/host/file_io.h"
#include "runtime/host/lock_file.h"
#include "runtime/host/runtime_directory.h"
#include "runtime/log.h"

namespace kevorta {

NodeLock::NodeLock(const Text& speech_package_path, const std::function<void()>& on_wait) {
    const host::RuntimeDirectory runtime = host::find_runtime_directory(true);
    if (runtime.path.empty()) {
        log_event(LogLevel::error, "no node lock: " + runtime.problem);
        return;
    }
    // Named after the directory itself, so every spelling of it (case,
    // links, a trailing separator) meets the one lock. A directory that is
    // not there still serialises its nodes: their MOVE fails alike.
    const host::ResolvedPath directory =
        host::resolve_dos_path(speech_package_path.view(), host::PathUse::existing);
    std::string key = directory.dos_error == 0 ? host::directory_key(directory.host_path) : "";
    if (key.empty()) {
        key = "unresolved";
    }
    const std::string lock_path = runtime.path + "/node-" + key + ".lock";
    bool told = false;
    for (;;) {
        // Close-on-exec: a resident program started by a command must not
        // carry the lock away with it.
        // Read-only is enough for flock, so a file that an odd umask made
        // 0400 serves every later door as well.
        descriptor_ = host::open_lock_file(lock_path, false);
        if (!descriptor_.valid()) {
            log_event(LogLevel::error,
                      "no node lock: cannot open " + lock_path + ": " + std::strerror(errno));
            return;
        }
        if (const int busy = host::lock_exclusively(descriptor_, false); busy != 0) {
            if (busy != EWOULDBLOCK) {
                log_event(LogLevel::error, "no node lock: the file system has no locks (" +
                                               std::string(std::strerror(busy)) + ")");
                close_file();
                return;
            }
            if (!told) {
                told = true;
                if (on_wait) {
                    on_wait();
                }
                log_event(LogLevel::info, "waiting for another node's announcement");
            }
            if (const int failed = host::lock_exclusively(descriptor_, true); failed != 0) {
                log_event(LogLevel::error, "no node lock: the wait for it failed (" +
                                               std::string(std::strerror(failed)) + ")");
                close_file();
                return;
            }
        }
        // The holder before us removes the file when it is done, so a lock
        // on the file it removed would keep nobody out: take the new one.
        if (host::still_named(descriptor_, lock_path)) {
            path_ = lock_path;
            held_ = true;
            return;
        }
        close_file();
    }
}

void NodeLock::close_file() {
    // Closing gives the lock up; nothing is left to do if close fails.
    descriptor_.reset();
}

NodeLock::~NodeLock() {
    if (held_) {
        // Removed while still held, so that nothing is left behind and a
        // waiter finds out that it must open the file again.
        (void)host::remove_host_file(path_.c_str());
    }
    if (descriptor_.valid()) {
        close_file();
    }
}

}  // namespace kevorta
