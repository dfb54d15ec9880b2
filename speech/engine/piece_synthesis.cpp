/*
 * Synthesises the pieces of a text in forked worker processes and plays them in order in the
 * parent. Each worker reads piece numbers from one pipe and answers with headers and samples on
 * another; the texts themselves are never sent, since the fork copied them. play() drives the
 * parent's side: it hands out work, passes on the chunks that have come, and waits in receive(),
 * which collects bytes per worker and lets take_answer() cut whole messages from them. A failure
 * is noted in `failure_`, which play() throws once the wanted piece has nothing left to hand on.
 */
#include "speech/engine/piece_synthesis.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "runtime/errors.h"
#include "runtime/host/descriptor_io.h"
#include "runtime/host/worker_process.h"

namespace kevorta::speech {
namespace {

// A worker's answer to a piece: messages of this header, then `count`
// samples, or (rate -1) the `count` bytes of the engine's reason; the last
// of a piece is marked.
struct AnswerHeader {
    // Sent as raw memory: both ends are the same program after a fork, so layout and byte order
    // agree. The four fields take 16 bytes, so a message of 1000 samples is 2016 bytes long.
    std::uint32_t piece;
    std::int32_t rate;
    std::uint32_t count;
    std::uint32_t last;
};

// Enough for several pieces of samples, so that a worker does not wait for
// us while we play (a larger pipe is refused past the system's limit: the
// default then serves, only a little slower).
constexpr int result_pipe_bytes = 1 << 20;

// Gathers short reads until `size` bytes are in. End of file or an error gives false, even when
// part of the data has been read.
bool read_exactly(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Every descriptor but the standard ones, the engine's own and `keep_a`,
// `keep_b` is closed: a pipe end of another worker held here would hide
// that worker's end.
void close_all_but(const SpeechEngine& engine, int keep_a, int keep_b) {
    // The worker's copy of the write end of its own command pipe goes too. While it stayed open,
    // the worker would never see that pipe end.
    std::vector<int> keep = engine.descriptors();
    keep.push_back(keep_a);
    keep.push_back(keep_b);
    host::close_descriptors_except(std::move(keep));
}

// Leaves by _exit alone, so that the parent's exit handlers and buffered output, copied by the
// fork, do not run a second time in the worker.
[[noreturn]] void worker_main(const SpeechEngine& engine, const std::vector<std::string>& pieces,
                              int commands, int results) {
    for (;;) {
        std::uint32_t piece = 0;
        if (!read_exactly(commands, &piece, sizeof piece)) {
            ::_exit(0);  // no more work
        }
        if (piece >= pieces.size()) {
            ::_exit(2);
        }
        bool written = true;
        // The declared rate serves until a chunk brings the real one, so a piece without samples
        // still reports a rate in its closing message.
        int rate = engine.sample_rate();
        try {
            (void)engine.synthesize_in_chunks(pieces[piece], [&](const std::int16_t* samples,
                                                                 std::size_t count,
                                                                 int chunk_rate) {
                rate = chunk_rate;
                // Never marked last, because the engine does not say here which chunk is the final
                // one; a separate message closes the piece.
                const AnswerHeader header{piece, chunk_rate, static_cast<std::uint32_t>(count), 0};
                written = host::write_all(results, &header, sizeof header) &&
                          host::write_all(results, samples, count * sizeof(std::int16_t));
                // False after a failed write stops the engine in the middle of the piece.
                return written;
            });
            if (written) {
                // The closing message: no samples, just the rate and the mark.
                const AnswerHeader header{piece, rate, 0, 1};
                written = host::write_all(results, &header, sizeof header);
            }
        } catch (const std::exception& error) {
            const std::string reason = error.what();
            // Here `count` is in bytes. The message may follow chunks of the same piece that were
            // already sent, and it closes the piece itself.
            const AnswerHeader header{piece, -1, static_cast<std::uint32_t>(reason.size()), 1};
            written = written && host::write_all(results, &header, sizeof header) &&
                      host::write_all(results, reason.data(), reason.size());
        }
        if (!written) {
            ::_exit(3);  // the player has gone
        }
    }
}

}  // namespace

std::size_t synthesis_worker_count(std::size_t pieces) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::size_t cpus = 1;
    // If the call fails, one CPU is assumed.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpus = static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
    }
    // 3 pieces on 8 CPUs give 3 workers, 20 pieces on 4 CPUs give 4, and no pieces still give 1.
    return std::max<std::size_t>(1, std::min(pieces, cpus));
}

// `arrived_` is sized from `pieces_`, not from the parameter, which has been moved from by then.
// This relies on `pieces_` being declared first in the class.
PieceSynthesis::PieceSynthesis(const SpeechEngine& engine, std::vector<std::string> pieces,
                               std::size_t workers, ReadyHandler on_ready)
    : engine_(engine),
      pieces_(std::move(pieces)),
      arrived_(pieces_.size()),
      on_ready_(std::move(on_ready)) {
    // Clamped between one and the number of pieces: 6 workers for 2 pieces become 2, and 0 become
    // 1.
    workers = std::max<std::size_t>(1, std::min(workers, std::max<std::size_t>(1, size())));
    for (std::size_t index = 0; index < workers; ++index) {
        int commands[2];
        int results[2];
        if (::pipe2(commands, O_CLOEXEC) != 0) {
            // A constructor that throws gets no destructor call, so the workers already started
            // are ended by hand on each failing path.
            end_workers();
            throw std::runtime_error("cannot start the speech engine: " + error_text(errno));
        }
        if (::pipe2(results, O_CLOEXEC) != 0) {
            // Saved because close() may change errno before the message is built.
            const int saved = errno;
            ::close(commands[0]);
            ::close(commands[1]);
            end_workers();
            throw std::runtime_error("cannot start the speech engine: " + error_text(saved));
        }
        (void)::fcntl(results[1], F_SETPIPE_SZ, result_pipe_bytes);
        // A worker outlives no player: it is ended with it.
        const pid_t process = host::fork_worker(SIGKILL);
        if (process == 0) {
            close_all_but(engine_, commands[0], results[1]);
            engine_.forked();
            worker_main(engine_, pieces_, commands[0], results[1]);
        }
        // The parent then drops the worker's two ends. Were the write end of the results kept
        // here, a worker's death would never show as end of file.
        const int saved = errno;
        ::close(commands[0]);
        ::close(results[1]);
        if (process < 0) {
            ::close(commands[1]);
            ::close(results[0]);
            end_workers();
            throw std::runtime_error("cannot start the speech engine: " + error_text(saved));
        }
        // receive() reads until the pipe is empty and must not block there. Only this read end
        // changes; the worker's write end keeps its own flags.
        const int flags = ::fcntl(results[0], F_GETFL);
        (void)::fcntl(results[0], F_SETFL, flags | O_NONBLOCK);
        Worker worker;
        worker.process = process;
        worker.commands = commands[1];
        worker.results = results[0];
        workers_.push_back(std::move(worker));
    }
    // Work starts here, before the first play().
    hand_out_work();
}

std::vector<pid_t> PieceSynthesis::worker_processes() const {
    std::vector<pid_t> processes;
    for (const Worker& worker : workers_) {
        processes.push_back(worker.process);
    }
    return processes;
}

PieceSynthesis::~PieceSynthesis() {
    end_workers();
}

void PieceSynthesis::end_workers() {
    // All are killed before the first is waited for, so they end side by side. The emptied list
    // makes a second call do nothing.
    for (Worker& worker : workers_) {
        host::kill_worker(worker.process);
    }
    for (Worker& worker : workers_) {
        (void)host::reap_worker(worker.process);
        ::close(worker.commands);
        ::close(worker.results);
    }
    workers_.clear();
}

void PieceSynthesis::hand_out_work() {
    // Two pieces per worker ahead of the one needed: enough to keep every
    // worker busy while a piece plays, and few samples held.
    const std::size_t ahead = 2 * workers_.size();
    for (Worker& worker : workers_) {
        if (worker.busy || next_to_hand_out_ >= size() ||
            next_to_hand_out_ >= next_needed_ + ahead) {
            continue;
        }
        const auto piece = static_cast<std::uint32_t>(next_to_hand_out_);
        if (!host::write_all(worker.commands, &piece, sizeof piece)) {
            failure_ = "The speech engine stopped before the text was spoken";
            return;
        }
        // Cleared by take_answer() at the message marked last.
        worker.busy = true;
        ++next_to_hand_out_;
    }
}

// Takes one whole message off the front of the worker's buffer. False means that more bytes are
// needed, or that the header was refused and `failure_` is set.
bool PieceSynthesis::take_answer(Worker& worker) {
    if (worker.received.size() < sizeof(AnswerHeader)) {
        return false;
    }
    AnswerHeader header{};
    std::memcpy(&header, worker.received.data(), sizeof header);
    // A header that is none (bytes someone else wrote into the pipe) fails
    // the text now, before its count has us wait for a payload that never
    // comes.
    if (header.piece >= size() || header.last > 1 || header.rate < -1) {
        failure_ = "The speech engine answered out of turn";
        return false;
    }
    // `count` is in bytes for a reason and in samples otherwise: 500 samples make 1000 bytes.
    const std::size_t payload = header.rate < 0
                                    ? static_cast<std::size_t>(header.count)
                                    : static_cast<std::size_t>(header.count) * sizeof(std::int16_t);
    // An incomplete message stays in the buffer until a later read brings the rest.
    if (worker.received.size() < sizeof header + payload) {
        return false;
    }
    const char* data = worker.received.data() + sizeof header;
    const bool last = header.last != 0;
    // A piece that is already whole may have been played, so nothing more is accepted for it.
    if (header.piece >= size() || arrived_[header.piece].arrived) {
        failure_ = "The speech engine answered out of turn";
    } else if (header.rate < 0) {
        failure_.assign(data, payload);
    } else {
        Piece& piece = arrived_[header.piece];
        // A rate of 0 says nothing, so it does not replace one received earlier.
        if (header.rate > 0) {
            piece.rate = header.rate;
        }
        if (header.count > 0) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(data);
            std::vector<std::int16_t> chunk(header.count);
            // memcpy asks no alignment of the bytes in the string's buffer.
            std::memcpy(chunk.data(), samples, payload);
            piece.chunks.push_back(std::move(chunk));
        }
        piece.arrived = last;
    }
    // Must follow the copying above, as `data` points into this buffer.
    worker.received.erase(0, sizeof header + payload);
    if (last) {
        worker.busy = false;
        // The piece is marked whole and the worker free before the handler hears of it. It runs
        // inside receive(), and so within the caller's play().
        if (failure_.empty() && on_ready_) {
            on_ready_(header.piece);
        }
    }
    return true;
}

void PieceSynthesis::receive() {
    std::vector<pollfd> waiting;
    // Entry for entry the same order as `waiting`, so an index from poll() leads back to its
    // worker.
    std::vector<Worker*> owners;
    for (Worker& worker : workers_) {
        if (worker.busy) {
            waiting.push_back(pollfd{worker.results, POLLIN, 0});
            owners.push_back(&worker);
        }
    }
    // With no worker busy nothing can arrive, and a poll() on an empty list without a time limit
    // would not return by itself.
    if (waiting.empty()) {
        failure_ = "The speech engine stopped before the text was spoken";
        return;
    }
    // No time limit here: the driver ends a player that takes too long.
    if (::poll(waiting.data(), waiting.size(), -1) < 0) {
        // An interrupted wait is no failure: play() goes round its loop and calls again.
        if (errno != EINTR) {
            failure_ = "cannot wait for the speech engine: " + error_text(errno);
        }
        return;
    }
    for (std::size_t index = 0; index < waiting.size(); ++index) {
        // Any event counts, a hang-up included, so that the read below finds the end of a worker
        // that has died.
        if (waiting[index].revents == 0) {
            continue;
        }
        Worker& worker = *owners[index];
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(worker.results, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                break;
            }
            if (got <= 0) {
                // It ended in the middle of a piece: the engine crashed on it.
                failure_ = "The speech engine failed on this text";
                const host::WorkerEnd end = host::reap_worker(worker.process, false);
                if (end.signal != 0) {
                    failure_ += " (signal " + std::to_string(end.signal) + ")";
                }
                return;
            }
            worker.received.append(buffer, static_cast<std::size_t>(got));
        }
        // One read may bring several messages; they are taken until one is incomplete or a failure
        // is noted.
        while (take_answer(worker) && failure_.empty()) {
        }
        if (!failure_.empty()) {
            return;
        }
    }
}

std::size_t PieceSynthesis::play(std::size_t index, const Sink& sink) {
    if (index >= size()) {
        throw std::runtime_error("no such piece of the text");
    }
    // Only ever moves forward, so the window for handing out work never shrinks back.
    next_needed_ = std::max(next_needed_, index);
    std::size_t handed_on = 0;
    for (;;) {
        hand_out_work();
        Piece& piece = arrived_[index];
        while (!piece.chunks.empty()) {
            // Taken off the queue before `sink` sees it, so a `sink` that throws leaves no chunk
            // behind to be played twice.
            const std::vector<std::int16_t> chunk = std::move(piece.chunks.front());
            piece.chunks.pop_front();
            sink(chunk.data(), chunk.size(), piece.rate);
            handed_on += chunk.size();
        }
        // Tested before `failure_`: a piece that arrived whole is still played to its end after
        // another piece has failed.
        if (piece.arrived) {
            // Moves the window on by one and fills it before returning, so workers are busy while
            // the caller deals with this piece.
            next_needed_ = index + 1;
            hand_out_work();
            return handed_on;
        }
        // Samples that came before the failure have been handed on by now.
        if (!failure_.empty()) {
            throw std::runtime_error(failure_);
        }
        // Waits for more bytes from any busy worker, not just the one making this piece; what the
        // others send is stored for later calls.
        receive();
    }
}

Samples PieceSynthesis::take(std::size_t index) {
    Samples samples;
    (void)play(index, [&](const std::int16_t* data, std::size_t count, int rate) {
        samples.rate = rate;
        samples.data.insert(samples.data.end(), data, data + count);
    });
    // `sink` is not called for a piece without samples, so the rate comes from its closing
    // message.
    if (samples.rate == 0) {
        samples.rate = arrived_[index].rate;
    }
    return samples;
}

}  // namespace kevorta::speech
