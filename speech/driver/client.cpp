/*
 * Carries one request to the resident speech driver over a Unix stream socket and turns whatever
 * comes back, or goes wrong, into an ExchangeResult. exchange_with_driver finds the runtime paths
 * and hands them to exchange, which connects, checks who owns the other end, sends header and
 * body, then loops over the replies until a final one arrives. The protocol version learned during
 * that loop travels in the result. Callers pass the finished result to version_mismatch for a
 * warning line and to exit_status_of for the process status; neither touches the socket.
 */
#include "speech/driver/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/unique_fd.h"
#include "speech/driver/protocol.h"
#include "speech/driver/reply_reader.h"

namespace kevorta::speech {
namespace {

// Leaves driver_version at 0 unless told otherwise, so failures before any reply make
// version_mismatch stay silent.
ExchangeResult result(ExchangeStatus status, std::string text, int driver_version = 0) {
    return ExchangeResult{status, std::move(text), driver_version};
}

// A driver of version 1 said that it was going away only in words: these
// are its words for it. No later driver is read this way (it sends GONE).
bool version_one_going(const std::string& text) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: words after the phrase do not matter, words before it do.
    return text.rfind("Speech driver is being unloaded", 0) == 0;
}

}  // namespace

// Every early return closes the connection through UniqueFd. The whole request is written before
// any reply is read, and on_note runs inside the reply loop, so a slow callback delays the reading
// of later replies.
ExchangeResult exchange(const RuntimePaths& paths, std::string_view verb, std::string_view body,
                        const std::function<void(const std::string&)>& on_note) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating zero needs a byte: with the 108 bytes Linux
    // gives sun_path, a path of 107 characters passes and one of 108 does not.
    if (paths.socket.size() >= sizeof address.sun_path) {
        return result(ExchangeStatus::failed,
                      "Speech driver socket path is too long: " + paths.socket);
    }
    std::memcpy(address.sun_path, paths.socket.c_str(), paths.socket.size() + 1);
    host::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return result(ExchangeStatus::failed, "Cannot make a socket: " + error_text(errno));
    }
    int connected = 0;
    do {
        connected =
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        // No socket file, or a file nobody listens on any more, both mean that no driver is
        // running; other errors are real failures.
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return result(ExchangeStatus::not_loaded, std::string(not_loaded_message));
        }
        return result(ExchangeStatus::failed,
                      "Cannot reach the speech driver: " + error_text(errno));
    }
    // Checked before the first byte is written, so a process of another user never receives the
    // request or its text.
    const std::optional<unsigned> driver_user = peer_user(socket.get());
    if (!driver_user || *driver_user != ::geteuid()) {
        return result(ExchangeStatus::unsafe,
                      "Speech driver refused: its socket belongs to another user");
    }

    const std::string header = request_header(verb, body.size());
    if (!host::write_all(socket.get(), header.data(), header.size()) ||
        !host::write_all(socket.get(), body.data(), body.size())) {
        // A driver that is unloading closes the connections it has not
        // read: it went away before it answered, as a read would tell.
        if (errno == EPIPE || errno == ECONNRESET) {
            return result(ExchangeStatus::gone, "Speech driver stopped before it answered");
        }
        return result(ExchangeStatus::failed,
                      "Cannot talk to the speech driver: " + error_text(errno));
    }

    // Keeps unfinished input between reads. Replies already buffered are drained before the next
    // poll, so a VERSION and an OK that arrive in one read are handled in two passes without
    // waiting in between.
    ReplyReader replies;
    char buffer[4096];
    int version = 0;  // the driver's, once it has said anything
    bool named_version = false;
    // Captures version and named_version by reference, so each answer carries what is known at the
    // moment it is given.
    const auto answer = [&](ExchangeStatus status, std::string text) {
        ExchangeResult answered = result(status, std::move(text), version);
        answered.driver_named_version = named_version;
        return answered;
    };
    for (;;) {
        Reply reply;
        const ReplyReader::Next next = replies.next(reply);
        if (next == ReplyReader::Next::garbled) {
            return answer(ExchangeStatus::failed, "Speech driver sent a garbled answer");
        }
        if (next == ReplyReader::Next::reply) {
            // Only a VERSION that comes before every other reply counts; once version is set,
            // later ones are skipped below.
            if (reply.kind == ReplyKind::version && version == 0) {
                const auto named = protocol_of({{"protocol", reply.text}});
                if (!named) {
                    return result(ExchangeStatus::failed, "Speech driver sent a garbled answer");
                }
                version = *named;
                named_version = true;
                continue;
            }
            if (version == 0) {
                // Must come before the test for a departing driver: if the first reply is a FAIL,
                // version turns from 0 to 1 here, and only then are its words compared with the
                // old phrase.
                version = 1;  // it answered without naming a version
            }
            // A WAIT carries nothing to report, but its arrival has already ended the poll, so the
            // silence limit starts afresh.
            if (reply.kind == ReplyKind::version || reply.kind == ReplyKind::wait) {
                continue;
            }
            if (reply.kind == ReplyKind::note) {
                if (on_note) {
                    on_note(reply.text);
                }
                continue;
            }
            // Tested ahead of the plain FAIL below, which would otherwise report a departing
            // version 1 driver as failed instead of gone.
            if (reply.kind == ReplyKind::gone ||
                (reply.kind == ReplyKind::fail && version == 1 && version_one_going(reply.text))) {
                return answer(ExchangeStatus::gone, reply.text);
            }
            if (reply.kind == ReplyKind::fail) {
                return answer(ExchangeStatus::failed, reply.text);
            }
            // Read on to the end: the driver closes after its last word. The
            // answer is in, so a driver that does not close is not waited for.
            for (;;) {
                pollfd closing{socket.get(), POLLIN, 0};
                // The limit applies to each wait, not to the whole closing phase. Running out of
                // time still returns ok, and bytes read here are discarded.
                const int waiting = ::poll(&closing, 1, client_silence_limit_ms);
                if (waiting < 0 && errno == EINTR) {
                    continue;
                }
                if (waiting <= 0) {
                    break;
                }
                const ssize_t rest = ::read(socket.get(), buffer, sizeof buffer);
                if (rest > 0 || (rest < 0 && errno == EINTR)) {
                    continue;
                }
                break;
            }
            return answer(ExchangeStatus::ok, reply.text);
        }
        pollfd watched{socket.get(), POLLIN, 0};
        // Measures silence since the last bytes, not the total time: a long text may take many
        // times the limit as long as the driver keeps sending something.
        const int ready = ::poll(&watched, 1, client_silence_limit_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return answer(ExchangeStatus::no_answer, "Speech driver does not answer");
        }
        const ssize_t got = ::read(socket.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of stream and a read error both land here, even if a version or notes were heard
        // before, since no final reply came.
        if (got <= 0) {
            return answer(ExchangeStatus::gone, "Speech driver stopped before it answered");
        }
        replies.take(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

ExchangeResult exchange_with_driver(std::string_view verb, std::string_view body,
                                    const std::function<void(const std::string&)>& on_note) {
    const PathsResult found = driver_paths(false);
    // A missing directory is tested first; it would otherwise fall through to the refusal and be
    // reported as unsafe.
    if (found.missing) {
        return result(ExchangeStatus::not_loaded, std::string(not_loaded_message));
    }
    if (!found.paths) {
        return result(ExchangeStatus::unsafe, "Speech driver directory refused: " + found.problem);
    }
    return exchange(*found.paths, verb, body, on_note);
}

std::optional<std::string> version_mismatch(const ExchangeResult& result) {
    // 0 means that no driver answered, so there is nothing to compare.
    if (result.driver_version == 0 || result.driver_version == protocol_version) {
        return std::nullopt;
    }
    const std::string versions = "the resident speech driver speaks protocol version " +
                                 std::to_string(result.driver_version) + ", this program version " +
                                 std::to_string(protocol_version);
    // For example, with this program at version 3, a driver at 4 gets this line, while one at 2
    // gets the upgrade message below.
    if (result.driver_version > protocol_version) {
        return versions + ": this program is older than the driver, which served it";
    }
    // A driver that names its version knows how to give way; one from
    // before versions goes only when it unloads.
    return versions + ": the driver was started before an upgrade, and served this; " +
           (result.driver_named_version
                ? "the new one takes over once nothing is queued or spoken"
                : "the new one starts once no node holds it and its queue is spoken");
}

int exit_status_of(const ExchangeResult& result, const char* program) {
    // Without a default label, compilers that check enum switches can point out a status added
    // later; the return after the switch covers values outside the enumeration.
    switch (result.status) {
        case ExchangeStatus::ok:
            return 0;
        case ExchangeStatus::not_loaded:
            std::fprintf(stderr, "%s\n", result.text.c_str());
            return 1;
        case ExchangeStatus::failed:
        case ExchangeStatus::gone:
        case ExchangeStatus::no_answer:
        case ExchangeStatus::unsafe:
            std::fprintf(stderr, "%s: %s\n", program, result.text.c_str());
            return 1;
    }
    return 1;
}

}  // namespace kevorta::speech
