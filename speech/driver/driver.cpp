#include "speech/driver/driver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "runtime/errors.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/file_io.h"
#include "runtime/host/process.h"
#include "runtime/host/stop_signals.h"
#include "runtime/host/unique_fd.h"
#include "runtime/log.h"
#include "speech/driver/load_table.h"
#include "speech/driver/node_key.h"
#include "speech/driver/player.h"
#include "speech/driver/protocol.h"
#include "speech/driver/request_checks.h"
#include "speech/driver/request_reader.h"
#include "speech/driver/text_queue.h"
#include "speech/text/announcement.h"

namespace kevorta::speech {
namespace {

// More clients than this at once is a runaway script, not a BBS. When all
// are taken, the oldest that has not yet sent a whole request makes room
// for the newcomer: clients that only hold a connection cannot keep a real
// node out.
constexpr std::size_t max_connections = 64;

// A client sends its whole request at once, right after it connects; one
// that has not within this time is closed.
constexpr std::chrono::seconds request_time_limit{5};

// With the loads' bounds (load_table.h), the driver never holds more than about 64 + 256 + 16
// descriptors, far below the usual limit of 1024.

// After a SIGTERM or SIGINT the driver stops at once; should anything hold
// it, the alarm ends it this many seconds later whatever it is doing.
constexpr unsigned stop_time_limit_seconds = 5;

std::optional<host::FileIdentity> identity_of_path(const std::string& path) {
    host::FileIdentity identity;
    if (host::host_entry_identity(path, identity) != 0) {
        return std::nullopt;
    }
    return identity;
}

// True when `path` is another program than the one running here: a newer
// installation has put its own in its place.
bool other_program_at(const std::string& path) {
    struct stat installed {};
    struct stat running {};
    return ::stat(path.c_str(), &installed) == 0 && S_ISREG(installed.st_mode) &&
           ::stat("/proc/self/exe", &running) == 0 &&
           (installed.st_dev != running.st_dev || installed.st_ino != running.st_ino);
}

std::optional<host::FileIdentity> identity_of_fd(const host::UniqueFd& fd) {
    host::FileIdentity identity;
    if (host::host_file_identity(fd, identity) != 0) {
        return std::nullopt;
    }
    return identity;
}

struct Connection {
    host::UniqueFd socket;
    RequestReader reader;
    bool waiting = false;  // its request is queued or being served
    // Past this, a connection without a whole request is closed.
    std::chrono::steady_clock::time_point request_deadline;
};

void log_for(const std::string& node, LogLevel level, const std::string& message) {
    set_log_node(node);
    log_event(level, message);
}

void log_answer(const std::string& node, const LoadAnswer& answer) {
    for (const std::string& line : answer.log) {
        log_for(node, answer.level, line);
    }
}

}  // namespace

host::UniqueFd open_anchor(const ProcessAnchor& anchor) {
    host::UniqueFd process(host::open_process_descriptor(anchor.process));
    if (!process.valid()) {
        return process;  // errno says why
    }
    // Opened first, checked second: the descriptor then names the process
    // whose start time was read, not a later one with the same id.
    const std::optional<ProcessAnchor> now = anchor_of(anchor.process);
    if (!now || now->start != anchor.start) {
        errno = ESRCH;
        return host::UniqueFd();
    }
    return process;
}

namespace {

class Driver {
  public:
    Driver(const RuntimePaths& paths, DriverState state, VoiceSet& voices,
           const ServeOptions& options)
        : paths_(paths),
          voices_(voices),
          options_(options),
          listener_(std::move(state.listener)),
          lock_(std::move(state.lock)),
          socket_identity_(identity_of_path(paths.socket)) {
        for (auto& [node, load] : state.loads) {
            if (!options.taken_over) {
                log_for(node, LogLevel::info, "speech driver loaded");
            }
            loads_.add_first(node, std::move(load));
        }
        if (options.taken_over) {
            set_log_node("all nodes");
            log_event(LogLevel::info, "speech driver replaced by protocol version " +
                                          std::to_string(options.protocol_version) + " (" +
                                          std::to_string(loads_.size()) + " load(s) kept)");
        }
    }

    // Nothing once it has ended; its state when it is to be replaced.
    std::optional<DriverState> run();

  private:
    void open_signals();
    void accept_client();
    bool make_room();
    void close_late_connections();
    std::optional<std::chrono::steady_clock::time_point> next_request_deadline() const;
    void send_keepalives();
    void read_client(std::uint64_t id);
    void handle_request(std::uint64_t id, Connection& connection, std::string_view body);
    void handle_load(std::uint64_t id, std::string_view body);
    void handle_unload(std::uint64_t id, Connection& connection, std::string_view body);
    void handle_speak(std::uint64_t id, Connection& connection, std::string_view body,
                      PlayerTask task);
    void end_load(const std::string& node, const char* why);
    bool unload_due() const { return loads_.empty() && queue_.idle(); }
    void refuse_pending_clients();
    void start_next_job();
    void finish_job(const PlayerOutcome& outcome);
    void reply(std::uint64_t id, ReplyKind kind, std::string_view text);
    void reply_and_close(std::uint64_t id, ReplyKind kind, std::string_view text);
    void remove_files();
    void note_client_version(int version);

    const RuntimePaths& paths_;
    VoiceSet& voices_;
    const ServeOptions& options_;
    LoadTable loads_{open_anchor};
    host::UniqueFd listener_;
    host::UniqueFd lock_;
    host::UniqueFd signals_;
    // Held in reserve: when the descriptors run out, it is given up for a
    // moment so that the client can still be told why.
    host::UniqueFd spare_;
    std::chrono::steady_clock::time_point listening_paused_until_{};
    std::optional<host::FileIdentity> socket_identity_;

    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t next_id_ = 1;
    TextQueue queue_;
    // Speaks the queue's current job, while there is one.
    std::unique_ptr<PlayerProcess> player_;
    bool stopping_ = false;
    // A newer program is installed: it takes over once this driver is idle.
    bool replace_due_ = false;
    // The client versions other than ours that were logged, each once.
    std::vector<int> versions_met_;
    std::chrono::steady_clock::time_point next_keepalive_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(keepalive_interval_ms);
};

void Driver::open_signals() {
    signals_ = host::watch_stop_signals(stop_time_limit_seconds);
    if (!signals_.valid()) {
        throw std::runtime_error("cannot watch signals: " + error_text(errno));
    }
    spare_ = host::reserve_descriptor();
}

std::optional<DriverState> Driver::run() {
    open_signals();
    for (;;) {
        if (!player_ && queue_.has_next()) {
            start_next_job();
            continue;
        }
        if (stopping_ || unload_due()) {
            break;
        }
        // Nothing to lose: no text waits or is spoken, and no client is in
        // the middle of a request (new ones wait in the listener's backlog).
        if (replace_due_ && queue_.idle() && connections_.empty()) {
            set_log_node("all nodes");
            log_event(LogLevel::info,
                      "speech driver idle: the program at " + options_.executable + " takes over");
            DriverState state{std::move(listener_), std::move(lock_), loads_.release()};
            return state;
        }

        std::vector<pollfd> watched;
        std::vector<std::uint64_t> watched_ids;
        std::vector<std::string> watched_loads;
        const bool listening = std::chrono::steady_clock::now() >= listening_paused_until_;
        watched.push_back({listening ? listener_.get() : -1, POLLIN, 0});
        watched.push_back({signals_.get(), POLLIN, 0});
        watched.push_back({player_ ? player_->report() : -1, POLLIN, 0});
        for (const auto& [id, connection] : connections_) {
            watched.push_back({connection.socket.get(), POLLIN, 0});
            watched_ids.push_back(id);
        }
        const std::size_t first_load = watched.size();
        for (const auto& [node, load] : loads_.loads()) {
            watched.push_back({load.process.get(), POLLIN, 0});
            watched_loads.push_back(node);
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
        std::optional<std::chrono::steady_clock::time_point> wake = next_request_deadline();
        if (!listening && (!wake || listening_paused_until_ < *wake)) {
            wake = listening_paused_until_;
        }
        if (wake) {
            const int until = milliseconds_until(*wake);
            timeout = timeout < 0 ? until : std::min(timeout, until);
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
            if (host::take_stop_signals(signals_)) {
                stopping_ = true;
            }
        }
        for (std::size_t index = 0; index < watched_ids.size(); ++index) {
            if ((watched[3 + index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                read_client(watched_ids[index]);
            }
        }
        for (std::size_t index = 0; index < watched_loads.size(); ++index) {
            if ((watched[first_load + index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                end_load(watched_loads[index], "its node has ended");
            }
        }
        if ((watched[0].revents & POLLIN) != 0) {
            accept_client();
        }
        close_late_connections();
        send_keepalives();
    }

    if (stopping_) {
        for (const std::string& node : queue_.unspoken_queued_texts()) {
            log_for(node, LogLevel::error,
                    "queued text not spoken (its READ had ended with status 0): the speech driver "
                    "was stopped");
        }
        player_.reset();
        set_log_node("all nodes");
        const std::string line = reply_line(ReplyKind::fail, "Speech driver was stopped");
        for (const auto& [id, connection] : connections_) {
            if (connection.waiting) {
                ::send(connection.socket.get(), line.data(), line.size(), MSG_NOSIGNAL);
            }
        }
        connections_.clear();
        remove_files();
        log_event(LogLevel::info, "speech driver stopped by a signal");
        return std::nullopt;
    }
    // Unloaded: the files go first, so REMOVE returns to a clean directory,
    // and an SBTALKER that came too late starts a driver of its own.
    remove_files();
    refuse_pending_clients();
    set_log_node("all nodes");
    log_event(LogLevel::info, "speech driver unloaded: no load is left and every text is spoken");
    for (const std::uint64_t id : loads_.waiting_unloads()) {
        reply(id, ReplyKind::ok, "Speech driver removed");
        // Left open on purpose: it closes when this process ends, and REMOVE
        // waits for that.
        if (const auto found = connections_.find(id); found != connections_.end()) {
            found->second.socket.release();
        }
    }
    connections_.clear();
    return std::nullopt;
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
    if (!client.valid() && (errno == EMFILE || errno == ENFILE) && spare_.valid()) {
        // Out of descriptors: the reserve one lets the client hear why.
        spare_.reset();
        client.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.valid()) {
            const std::string line = reply_line(
                ReplyKind::fail, "Speech driver is out of file descriptors (too many clients)");
            ::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            client.reset();
        }
        spare_ = host::reserve_descriptor();
        log_event(LogLevel::warning, "a client refused: the driver is out of file descriptors");
        return;
    }
    if (!client.valid()) {
        // The peer gave up already (it will retry), or nothing can be taken
        // now: the listener is left alone for a moment instead of being
        // asked again and again.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            listening_paused_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        return;
    }
    const std::optional<unsigned> user = peer_user(client.get());
    if (!user || *user != ::geteuid()) {
        const std::string line = reply_line(ReplyKind::fail, "Permission denied");
        ::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    if (connections_.size() >= max_connections && !make_room()) {
        const std::string line = reply_line(
            ReplyKind::fail, "Speech driver is too busy: " + std::to_string(max_connections) +
                                 " requests are being served");
        ::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    connections_[next_id_++] = Connection{
        std::move(client), {}, false, std::chrono::steady_clock::now() + request_time_limit};
}

bool Driver::make_room() {
    // The oldest connection that is still to send its request.
    for (auto entry = connections_.begin(); entry != connections_.end(); ++entry) {
        if (!entry->second.waiting) {
            const std::string line =
                reply_line(ReplyKind::fail, "Request not sent in time: the driver needs the room");
            ::send(entry->second.socket.get(), line.data(), line.size(),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
            connections_.erase(entry);
            return true;
        }
    }
    return false;
}

std::optional<std::chrono::steady_clock::time_point> Driver::next_request_deadline() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [id, connection] : connections_) {
        if (!connection.waiting && (!next || connection.request_deadline < *next)) {
            next = connection.request_deadline;
        }
    }
    return next;
}

void Driver::close_late_connections() {
    const auto now = std::chrono::steady_clock::now();
    for (auto entry = connections_.begin(); entry != connections_.end();) {
        if (!entry->second.waiting && now >= entry->second.request_deadline) {
            const std::string line =
                reply_line(ReplyKind::fail, "Request not sent in time (" +
                                                std::to_string(request_time_limit.count()) + " s)");
            ::send(entry->second.socket.get(), line.data(), line.size(),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
            entry = connections_.erase(entry);
        } else {
            ++entry;
        }
    }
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
    // A copy: a reply that cannot be sent closes the connection, reader and all.
    const std::string verb = connection.reader.header().verb;
    std::string_view rest;
    const auto fields = decode_fields(body, rest);
    // A client that names its version hears ours first, whatever follows;
    // one that names none (version 1) gets only the answers it knows.
    if (const std::optional<int> version = fields ? protocol_of(*fields) : std::nullopt) {
        note_client_version(*version);
        reply(id, ReplyKind::version, std::to_string(options_.protocol_version));
        if (connections_.count(id) == 0) {
            return;
        }
    }
    if (verb == verb_load || verb == verb_speak || verb == verb_unload) {
        const std::optional<std::string> problem =
            fields ? fields_problem(verb, *fields) : std::string("Malformed request");
        if (problem) {
            log_event(LogLevel::warning, verb + " request refused: " + *problem);
            reply_and_close(id, ReplyKind::fail, *problem);
            return;
        }
    }
    if (verb == verb_load) {
        handle_load(id, body);
    } else if (verb == verb_speak) {
        handle_speak(id, connection, body, PlayerTask::speak);
    } else if (verb == verb_check_route) {
        handle_speak(id, connection, body, PlayerTask::check_route);
    } else if (verb == verb_unload) {
        handle_unload(id, connection, body);
    } else if (verb == verb_hello) {
        reply_and_close(id, ReplyKind::ok, std::to_string(loads_.size()) + " load(s)");
    } else {
        reply_and_close(id, ReplyKind::fail, "Unknown request " + verb);
    }
}

void Driver::handle_load(std::uint64_t id, std::string_view body) {
    std::string_view rest;
    const auto fields = decode_fields(body, rest);
    const std::optional<ProcessAnchor> anchor =
        fields && fields->count("anchor") != 0 ? parse_anchor(fields->at("anchor")) : std::nullopt;
    if (!anchor || fields->count("node") == 0) {
        reply_and_close(id, ReplyKind::fail, "Malformed load request");
        return;
    }
    const std::string& node = fields->at("node");
    if (const auto voice = fields->find("voice"); voice != fields->end()) {
        try {
            voices_.voice(voice->second);
        } catch (const std::exception& error) {
            reply_and_close(id, ReplyKind::fail, error.what());
            return;
        }
    }
    const auto device = fields->find("device");
    AddAnswer answer = loads_.add(node, *anchor, device == fields->end() ? "" : device->second);
    log_answer(node, answer);
    for (const std::uint64_t waiting : answer.released_unloads) {
        reply_and_close(waiting, ReplyKind::ok, released_reply);
    }
    reply_and_close(id, answer.ok ? ReplyKind::ok : ReplyKind::fail, answer.reply);
}

void Driver::handle_unload(std::uint64_t id, Connection& connection, std::string_view body) {
    std::string_view rest;
    const auto fields = decode_fields(body, rest);
    const std::string node =
        fields && fields->count("node") != 0 ? fields->at("node") : std::string();
    const UnloadAnswer answer = loads_.unload(id, node, queue_.texts_left());
    log_answer(node, answer);
    if (answer.wait_for_end) {
        connection.waiting = true;
        return;
    }
    reply_and_close(id, answer.ok ? ReplyKind::ok : ReplyKind::fail, answer.reply);
}

void Driver::handle_speak(std::uint64_t id, Connection& connection, std::string_view body,
                          PlayerTask task) {
    std::string_view text;
    const auto fields = decode_fields(body, text);
    if (!fields) {
        reply_and_close(id, ReplyKind::fail, "Malformed request");
        return;
    }
    const std::string node = fields->count("node") != 0 ? fields->at("node") : std::string();
    SettingsResult settings = settings_from_fields(*fields);
    if (!settings.settings) {
        log_for(node, LogLevel::warning, "text refused: " + settings.problem);
        reply_and_close(id, ReplyKind::fail, settings.problem);
        return;
    }
    const bool queued = task == PlayerTask::speak && settings.settings->read_end == ReadEnd::queued;
    // The device switch is the node's, given to its SBTALKER.
    const std::optional<std::string> device = loads_.device_of(node);
    if (const std::optional<Refusal> refused = queue_.refusal(queued, device.has_value())) {
        if (!refused->log.empty()) {
            log_for(node, LogLevel::warning, refused->log);
        }
        reply_and_close(id, ReplyKind::fail, refused->reply);
        return;
    }
    if (device) {
        settings.settings->alsa_device = *device;
    }
    if (task == PlayerTask::check_route) {
        // Served in the queue's turn, as the node's next text would be.
        log_for(node, LogLevel::info,
                "sound route check queued for " + describe_output(*settings.settings));
        connection.waiting = true;
        queue_.push(Job{id, node, {}, std::move(*settings.settings), task});
        return;
    }
    CleanedText cleaned = prepare_for_speech(text, settings.settings->lexicon_path);
    if (cleaned.truncated) {
        reply(id, ReplyKind::note,
              "Text longer than " + std::to_string(max_spoken_characters) +
                  " characters: the rest is not spoken");
    }
    if (cleaned.utterances.empty()) {
        reply_and_close(id, ReplyKind::ok, "nothing to speak");
        return;
    }
    set_log_node(node);
    log_caller_data(LogLevel::info,
                    "text queued for " + describe_output(*settings.settings) + ", voice " +
                        settings.settings->voice + (queued ? ", its READ not waiting" : ""),
                    text);
    loads_.text_taken(node, queued);
    if (queued) {
        // The whole text is here: READ ends now, and the text is spoken in its turn.
        const std::size_t before = queue_.push(
            Job{0, node, std::move(cleaned.utterances), std::move(*settings.settings), task});
        reply_and_close(id, ReplyKind::ok,
                        "text queued (" + std::to_string(before) + " before it)");
        return;
    }
    connection.waiting = true;
    queue_.push(Job{id, node, std::move(cleaned.utterances), std::move(*settings.settings), task});
}

void Driver::end_load(const std::string& node, const char* why) {
    if (const std::optional<std::string> line = loads_.end(node, why)) {
        log_for(node, LogLevel::info, *line);
    }
}

void Driver::refuse_pending_clients() {
    // Clients that connected before the socket went: they try again with a
    // driver of their own.
    for (;;) {
        host::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) {
            break;
        }
        const std::string line = reply_line(ReplyKind::gone, "Speech driver is being unloaded");
        ::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    listener_.reset();
    const std::string line = reply_line(ReplyKind::gone, "Speech driver is being unloaded");
    for (auto& [id, connection] : connections_) {
        if (!connection.waiting) {
            ::send(connection.socket.get(), line.data(), line.size(), MSG_NOSIGNAL);
        }
    }
}

void Driver::start_next_job() {
    Job job = queue_.take_next();
    try {
        // The voice is loaded here, in the driver, so that every later
        // player inherits it ready.
        const SpeechEngine& engine = voices_.voice(job.settings.voice);
        player_ = std::make_unique<PlayerProcess>(engine, job.settings, job.utterances, job.task);
        queue_.playing(job);
    } catch (const std::exception& error) {
        const bool queued = job.queued();
        log_for(job.node, queued ? LogLevel::error : LogLevel::warning,
                std::string(queued ? "queued text not spoken (its READ had ended with status 0): "
                                   : "text not spoken: ") +
                    error.what());
        reply_and_close(job.owner, ReplyKind::fail, error.what());
    }
}

void Driver::finish_job(const PlayerOutcome& outcome) {
    player_.reset();
    const CurrentJob job = queue_.finished();
    char length[32];
    std::snprintf(length, sizeof length, "%.2f", outcome.seconds);
    if (job.task == PlayerTask::check_route) {
        log_for(job.node, outcome.spoken ? LogLevel::info : LogLevel::warning,
                outcome.spoken ? "sound route works: " + outcome.text
                               : "sound route fails: " + outcome.text);
    } else if (job.queued && !outcome.spoken) {
        // Its READ has long ended with status 0: the log is all that can tell.
        log_for(job.node, LogLevel::error,
                "queued text not spoken (its READ had ended with status 0): " + outcome.text);
    } else {
        log_for(job.node, outcome.spoken ? LogLevel::info : LogLevel::warning,
                outcome.spoken ? "text spoken: " + outcome.text + " (" + length + " s)"
                               : "text not spoken: " + outcome.text);
    }
    reply_and_close(job.owner, outcome.spoken ? ReplyKind::ok : ReplyKind::fail, outcome.text);
}

void Driver::note_client_version(int version) {
    if (version == options_.protocol_version) {
        return;
    }
    // Its requests are served as far as this version knows them. A newer
    // client means a newer installation, whose program takes over once this
    // driver is idle; an older one (a program left from before) changes
    // nothing.
    const bool newer = version > options_.protocol_version;
    set_log_node("all nodes");
    const std::string met = "a client of protocol version " + std::to_string(version) +
                            " met this speech driver (version " +
                            std::to_string(options_.protocol_version) + "): ";
    if (newer && !replace_due_ && !options_.executable.empty() &&
        other_program_at(options_.executable)) {
        replace_due_ = true;
        log_event(LogLevel::warning, met + "the program at " + options_.executable +
                                         " takes over once nothing is queued or spoken");
        return;
    }
    if (std::find(versions_met_.begin(), versions_met_.end(), version) != versions_met_.end()) {
        return;
    }
    versions_met_.push_back(version);
    if (!newer) {
        log_event(LogLevel::warning, met + "an older client; its requests are served");
    } else if (!replace_due_) {
        log_event(LogLevel::warning,
                  met +
                      "no other program is installed where it came from, so it stays until "
                      "it unloads");
    }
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
    if (lock_.valid() && identity_of_path(paths_.lock) == identity_of_fd(lock_)) {
        ::unlink(paths_.lock.c_str());
    }
    listener_.reset();
}

}  // namespace

std::optional<DriverState> serve(const RuntimePaths& paths, DriverState state, VoiceSet& voices,
                                 const ServeOptions& options) {
    Driver driver(paths, std::move(state), voices, options);
    return driver.run();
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
