#include "speech/driver/driver.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>

#include "runtime/host/unique_fd.h"
#include "speech/driver/fd_io.h"
#include "speech/driver/player.h"
#include "speech/driver/protocol.h"
#include "speech/driver/request_reader.h"
#include "speech/text/text_cleaning.h"

namespace kevorta::speech {
namespace {

// More clients than this at once is a runaway script, not a BBS.
constexpr std::size_t max_connections = 64;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of_path(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> identity_of_fd(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

struct Connection {
    host::UniqueFd socket;
    RequestReader reader;
    bool waiting = false;  // its request is queued or being served
};

struct Job {
    std::uint64_t owner = 0;  // connection id; gone when the READ gave up waiting
    std::vector<std::string> utterances;
};

class Driver {
  public:
    Driver(const RuntimePaths& paths, const DriverSettings& settings, const FliteEngine& engine,
           host::UniqueFd listener, host::UniqueFd lock)
        : paths_(paths),
          settings_(settings),
          engine_(engine),
          listener_(std::move(listener)),
          lock_(std::move(lock)),
          socket_identity_(identity_of_path(paths.socket)) {}

    void run();

  private:
    void open_signals();
    void accept_client();
    void send_keepalives();
    void read_client(std::uint64_t id);
    void handle_request(std::uint64_t id, Connection& connection, std::string_view body);
    void start_next_job();
    void finish_job(const PlayerOutcome& outcome);
    void reply(std::uint64_t id, ReplyKind kind, std::string_view text);
    void reply_and_close(std::uint64_t id, ReplyKind kind, std::string_view text);
    void remove_files();

    const RuntimePaths& paths_;
    const DriverSettings& settings_;
    const FliteEngine& engine_;
    host::UniqueFd listener_;
    host::UniqueFd lock_;
    host::UniqueFd signals_;
    std::optional<FileIdentity> socket_identity_;

    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t next_id_ = 1;
    std::deque<Job> queue_;
    std::unique_ptr<PlayerProcess> player_;
    std::uint64_t player_owner_ = 0;
    std::vector<std::uint64_t> unload_requests_;
    bool unloading_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point next_keepalive_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(keepalive_interval_ms);
};

void Driver::open_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        throw std::runtime_error("cannot block signals: " + error_text(errno));
    }
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_.valid()) {
        throw std::runtime_error("cannot watch signals: " + error_text(errno));
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
}

void Driver::run() {
    open_signals();
    for (;;) {
        if (!player_ && !queue_.empty()) {
            start_next_job();
            continue;
        }
        if (stopping_ || (unloading_ && !player_ && queue_.empty())) {
            break;
        }

        std::vector<pollfd> watched;
        std::vector<std::uint64_t> watched_ids;
        watched.push_back({listener_.get(), POLLIN, 0});
        watched.push_back({signals_.get(), POLLIN, 0});
        watched.push_back({player_ ? player_->report() : -1, POLLIN, 0});
        for (const auto& [id, connection] : connections_) {
            watched.push_back({connection.socket.get(), POLLIN, 0});
            watched_ids.push_back(id);
        }
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        const auto milliseconds_until = [&](std::chrono::steady_clock::time_point when) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now);
            return static_cast<int>(std::max<long long>(0, left.count() + 1));
        };
        if (player_) {
            timeout = milliseconds_until(player_->deadline());
        }
        if (std::any_of(connections_.begin(), connections_.end(),
                        [](const auto& entry) { return entry.second.waiting; })) {
            const int keepalive = milliseconds_until(next_keepalive_);
            timeout = timeout < 0 ? keepalive : std::min(timeout, keepalive);
        }
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed: " + error_text(errno));
        }

        if (player_ && PlayerProcess::Clock::now() >= player_->deadline()) {
            finish_job(player_->on_deadline());
        } else if (player_ && (watched[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (const std::optional<PlayerOutcome> outcome = player_->on_readable()) {
                finish_job(*outcome);
            }
        }
        if ((watched[1].revents & POLLIN) != 0) {
            signalfd_siginfo information{};
            while (::read(signals_.get(), &information, sizeof information) ==
                   static_cast<ssize_t>(sizeof information)) {
                stopping_ = true;
            }
        }
        for (std::size_t index = 0; index < watched_ids.size(); ++index) {
            if ((watched[3 + index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                read_client(watched_ids[index]);
            }
        }
        if ((watched[0].revents & POLLIN) != 0) {
            accept_client();
        }
        send_keepalives();
    }

    if (stopping_) {
        player_.reset();
        const std::string line = reply_line(ReplyKind::fail, "Speech driver was stopped");
        for (const auto& [id, connection] : connections_) {
            if (connection.waiting) {
                ::send(connection.socket.get(), line.data(), line.size(), MSG_NOSIGNAL);
            }
        }
        connections_.clear();
        remove_files();
        return;
    }
    // Unloaded: the files go first, so REMOVE returns to a clean directory.
    remove_files();
    for (const std::uint64_t id : unload_requests_) {
        reply(id, ReplyKind::ok, "Speech driver removed");
        // Left open on purpose: it closes when this process ends, and REMOVE
        // waits for that.
        if (const auto found = connections_.find(id); found != connections_.end()) {
            found->second.socket.release();
        }
    }
    connections_.clear();
}

void Driver::send_keepalives() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_keepalive_) {
        return;
    }
    next_keepalive_ = now + std::chrono::milliseconds(keepalive_interval_ms);
    std::vector<std::uint64_t> waiting;
    for (const auto& [id, connection] : connections_) {
        if (connection.waiting) {
            waiting.push_back(id);
        }
    }
    for (const std::uint64_t id : waiting) {
        reply(id, ReplyKind::wait, "");
    }
}

void Driver::accept_client() {
    host::UniqueFd client(
        ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid()) {
        return;  // the peer gave up already, or out of descriptors: it will retry
    }
    const std::optional<unsigned> user = peer_user(client.get());
    if (!user || *user != ::geteuid()) {
        const std::string line = reply_line(ReplyKind::fail, "Permission denied");
        ::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    if (connections_.size() >= max_connections) {
        const std::string line = reply_line(ReplyKind::fail, "Speech driver is too busy");
        ::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    connections_[next_id_++] = Connection{std::move(client), {}, false};
}

void Driver::read_client(std::uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    Connection& connection = found->second;
    char buffer[65536];
    const ssize_t got = ::read(connection.socket.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (got <= 0) {
        // Gone. A queued text is still spoken: it was handed over.
        connections_.erase(found);
        return;
    }
    if (connection.waiting) {
        return;  // nothing more is expected from it
    }
    switch (connection.reader.take(std::string_view(buffer, static_cast<std::size_t>(got)))) {
        case RequestReader::Event::request: {
            // A copy: answering may close the connection and its reader with it.
            const std::string body = connection.reader.body();
            handle_request(id, connection, body);
            return;
        }
        case RequestReader::Event::refused:
            reply_and_close(id, ReplyKind::fail, connection.reader.problem());
            return;
        case RequestReader::Event::incomplete:
        case RequestReader::Event::finished:
            return;
    }
}

void Driver::handle_request(std::uint64_t id, Connection& connection, std::string_view body) {
    const std::string& verb = connection.reader.header().verb;
    if (verb == verb_hello) {
        if (unloading_) {
            reply_and_close(id, ReplyKind::fail, "Speech driver is being unloaded");
        } else {
            reply_and_close(id, ReplyKind::ok,
                            "voice " + engine_.voice() + ", " + describe_output(settings_));
        }
    } else if (verb == verb_speak) {
        if (unloading_) {
            reply_and_close(id, ReplyKind::fail, "Speech driver is being unloaded");
            return;
        }
        CleanedText cleaned = clean_text(body);
        if (cleaned.truncated) {
            reply(id, ReplyKind::note,
                  "Text longer than " + std::to_string(max_spoken_characters) +
                      " characters: the rest is not spoken");
        }
        if (cleaned.utterances.empty()) {
            reply_and_close(id, ReplyKind::ok, "nothing to speak");
            return;
        }
        connection.waiting = true;
        queue_.push_back(Job{id, std::move(cleaned.utterances)});
    } else if (verb == verb_unload) {
        // Everything queued is still spoken; the answer comes when the driver has gone.
        unloading_ = true;
        connection.waiting = true;
        unload_requests_.push_back(id);
    } else {
        reply_and_close(id, ReplyKind::fail, "Unknown request " + verb);
    }
}

void Driver::start_next_job() {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    try {
        player_ = std::make_unique<PlayerProcess>(engine_, settings_, job.utterances);
        player_owner_ = job.owner;
    } catch (const std::exception& error) {
        reply_and_close(job.owner, ReplyKind::fail, error.what());
    }
}

void Driver::finish_job(const PlayerOutcome& outcome) {
    player_.reset();
    reply_and_close(player_owner_, outcome.spoken ? ReplyKind::ok : ReplyKind::fail, outcome.text);
}

void Driver::reply(std::uint64_t id, ReplyKind kind, std::string_view text) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    const std::string line = reply_line(kind, text);
    // The socket is non-blocking; a reply is far smaller than its buffer, and
    // a peer that does not read is not worth waiting for.
    if (::send(found->second.socket.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        connections_.erase(found);
    }
}

void Driver::reply_and_close(std::uint64_t id, ReplyKind kind, std::string_view text) {
    reply(id, kind, text);
    connections_.erase(id);
}

void Driver::remove_files() {
    // Only our own files: a newer driver may have replaced a socket we no
    // longer own (it cannot while we hold the lock, but be sure).
    if (socket_identity_ && identity_of_path(paths_.socket) == socket_identity_) {
        ::unlink(paths_.socket.c_str());
    }
    if (lock_.valid() && identity_of_path(paths_.lock) == identity_of_fd(lock_.get())) {
        ::unlink(paths_.lock.c_str());
    }
    listener_.reset();
}

}  // namespace

host::UniqueFd listen_at(const RuntimePaths& paths) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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

void serve(const RuntimePaths& paths, const DriverSettings& settings, const FliteEngine& engine,
           host::UniqueFd listener, host::UniqueFd lock) {
    Driver driver(paths, settings, engine, std::move(listener), std::move(lock));
    driver.run();
}

std::string describe_output(const DriverSettings& settings) {
    if (settings.output == OutputKind::wav) {
        return "WAV files in " + settings.wav_directory;
    }
    if (!settings.alsa_device.empty()) {
        return "ALSA device " + settings.alsa_device;
    }
    return "default sound device";
}

}  // namespace kevorta::speech
