// The driver's queue: texts spoken one at a time, in order of arrival, and
// which of them may join it. Plain data and rules; the player that speaks a
// text and the connections that wait for it are the driver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "speech/driver/output_setting.h"
#include "speech/driver/player.h"

namespace kevorta::speech {

// How many texts may wait at once before a READ of a node that holds no load
// is refused as too busy (a node's own READ is always queued: one per node).
inline constexpr std::size_t max_queued_texts = 16;

struct Job {
    std::uint64_t owner = 0;  // the request waiting for it; 0: nobody waits
    std::string node;         // who asked, for the log
    std::vector<std::string> utterances;
    DriverSettings settings;  // the asking process's own
    PlayerTask task = PlayerTask::speak;

    // Its READ ended once the driver had it: only the log can tell its fate.
    bool queued() const {
        return task == PlayerTask::speak && settings.read_end == ReadEnd::queued;
    }
};

// The job being spoken, without its text.
struct CurrentJob {
    std::uint64_t owner = 0;
    std::string node;
    PlayerTask task = PlayerTask::speak;
    bool queued = false;
};

// Why a text may not join the queue.
struct Refusal {
    std::string reply;
    std::string log;  // empty: nothing is logged
};

class TextQueue {
  public:
    // Whether a text may join: `queued` when its READ will not wait for it,
    // `node_holds_load` when its node holds a load of the driver.
    std::optional<Refusal> refusal(bool queued, bool node_holds_load) const;

    // Adds the job at the end; returns how many texts are before it.
    std::size_t push(Job job);

    bool has_next() const { return !jobs_.empty(); }
    // Takes the first job off; `playing` marks it as the one being spoken.
    Job take_next();
    void playing(const Job& job);
    // The job being spoken has ended; what it was.
    CurrentJob finished();

    const std::optional<CurrentJob>& current() const { return current_; }
    // Nothing queued and nothing being spoken.
    bool idle() const { return !current_ && jobs_.empty(); }
    // Texts queued or being spoken.
    std::size_t texts_left() const { return jobs_.size() + (current_ ? 1 : 0); }
    std::size_t waiting() const { return jobs_.size(); }

    // The nodes of the texts whose READs ended with status 0 and that are
    // still to be spoken (the one being spoken first): for the log when the
    // driver is stopped.
    std::vector<std::string> unspoken_queued_texts() const;

  private:
    std::deque<Job> jobs_;
    std::optional<CurrentJob> current_;
};

}  // namespace kevorta::speech
