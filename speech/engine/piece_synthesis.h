// The pieces of one text synthesised side by side, in worker processes
// forked from the caller, and handed out in order.
//
// Processes, not threads: neither flite nor festival is safe for two
// utterances at once (an engine error longjmps through one process-wide
// jump buffer, or exits), and a worker that crashes on a piece costs that
// text only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "speech/engine/speech_engine.h"

namespace kevorta::speech {

// How many workers serve `pieces` pieces: one per piece, at most one per CPU
// this process may run on.
std::size_t synthesis_worker_count(std::size_t pieces);

class PieceSynthesis {
  public:
    // Called with a piece's number when its samples have arrived.
    using ReadyHandler = std::function<void(std::size_t piece)>;

    // Forks `workers` processes (at least one) that synthesise `pieces` with
    // `engine`, in order of need: never more than two pieces per worker
    // ahead of the one asked for last, so that the samples held here stay
    // few. Throws std::runtime_error when they cannot be started.
    PieceSynthesis(const SpeechEngine& engine, std::vector<std::string> pieces, std::size_t workers,
                   ReadyHandler on_ready = {});
    PieceSynthesis(const PieceSynthesis&) = delete;
    PieceSynthesis& operator=(const PieceSynthesis&) = delete;
    // Ends and reaps the workers.
    ~PieceSynthesis();

    std::size_t size() const { return pieces_.size(); }
    std::vector<pid_t> worker_processes() const;

    // Hands the samples of piece `index` to `sink` in order as they arrive
    // (the first while the worker is still at the rest), and returns once
    // the piece is whole, with its number of samples. Pieces are played in
    // order, each once. Throws std::runtime_error with the engine's reason
    // when the piece cannot be synthesised, or what `sink` throws.
    using Sink = std::function<void(const std::int16_t* samples, std::size_t count, int rate)>;
    std::size_t play(std::size_t index, const Sink& sink);

    // The whole piece at once, as play() would hand it on.
    Samples take(std::size_t index);

  private:
    struct Worker {
        pid_t process = -1;
        int commands = -1;  // piece numbers to it
        int results = -1;   // samples from it, non-blocking
        bool busy = false;
        std::string received;  // the part of its answer read so far
    };
    struct Piece {
        bool arrived = false;  // whole
        int rate = 0;
        std::deque<std::vector<std::int16_t>> chunks;  // not yet handed on
    };

    void hand_out_work();
    void receive();
    bool take_answer(Worker& worker);
    void end_workers();

    const SpeechEngine& engine_;
    std::vector<std::string> pieces_;
    std::vector<Piece> arrived_;
    std::vector<Worker> workers_;
    ReadyHandler on_ready_;
    std::size_t next_to_hand_out_ = 0;
    std::size_t next_needed_ = 0;
    std::string failure_;
};

}  // namespace kevorta::speech
