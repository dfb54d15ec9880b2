/*
 * Replaces whatever socket file is left at the driver's path with a fresh non-blocking listener.
 * The order matters: bind fails while a file still has that name, so the old one is unlinked
 * first.
 */
#include "speech/driver/driver_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "runtime/errors.h"
#include "runtime/host/descriptor_io.h"

namespace kevorta::speech {

host::UniqueFd listen_at(const RuntimePaths& paths) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The `>=` keeps a byte for the terminating zero: a `sun_path` of 108 bytes takes at most 107
    // characters.
    if (paths.socket.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + paths.socket);
    }
    std::memcpy(address.sun_path, paths.socket.c_str(), paths.socket.size() + 1);
    struct stat status {};
    if (::lstat(paths.socket.c_str(), &status) == 0) {
        // Left by a driver that was killed: nobody holds the lock, so nobody listens.
        if (S_ISDIR(status.st_mode) || ::unlink(paths.socket.c_str()) != 0) {
            throw std::runtime_error("cannot replace the stale socket " + paths.socket);
        }
    }
    host::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) {
        throw std::runtime_error("cannot make a socket: " + error_text(errno));
    }
    // The socket file gets its mode from the mask at bind, so it is closed to group and others
    // from the start. The mask is restored before the throw below can leave.
    const mode_t old_mask = ::umask(077);
    const int bound =
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0) {
        throw std::runtime_error("cannot bind " + paths.socket + ": " + error_text(bind_error));
    }
    if (::listen(listener.get(), 64) != 0) {
        throw std::runtime_error("cannot listen on " + paths.socket + ": " + error_text(errno));
    }
    return listener;
}

}  // namespace kevorta::speech
