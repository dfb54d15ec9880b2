// The driver's loads: which nodes hold it, each tied to a process, and what
// an SBTALKER or a REMOVE of a node is answered. Plain data and rules: the
// process descriptors are opened by whoever serves the requests and handed
// in, so the rules are tested without a socket or a process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host/unique_fd.h"
#include "runtime/log.h"
#include "speech/driver/node_key.h"

namespace kevorta::speech {

// A node holds one load, tied to one process (a door, a shell session): a
// process with more is no BBS node, and every load holds a descriptor.
inline constexpr std::size_t max_loads_per_anchor = 4;
inline constexpr std::size_t max_loads = 256;

// One node's load: it lasts until that node's REMOVE, or until the process
// it is tied to ends (a door killed mid-run, a shell that was closed).
struct Load {
    host::UniqueFd process;   // a process descriptor: readable once it has ended
    std::string alsa_device;  // the node's SBTALKER switch; empty: the default device
    pid_t anchor = 0;         // the process it is tied to
    // Its last text was accepted without its READ waiting for the sound:
    // then its REMOVE does not wait for it either.
    bool texts_queued = false;
};

// What a request is answered, and the line the node's log gets.
struct LoadAnswer {
    bool ok = false;
    std::string reply;
    std::vector<std::string> log;  // lines for the node's log, at `level`
    LogLevel level = LogLevel::info;
};

struct AddAnswer : LoadAnswer {
    // REMOVEs that waited for the driver to go: a node needs it again, so
    // each is answered now (see released_reply).
    std::vector<std::uint64_t> released_unloads;
};

struct UnloadAnswer : LoadAnswer {
    // The last load has ended: the answer comes once the driver has gone.
    bool wait_for_end = false;
};

// The answer to a REMOVE that waited in vain, because a node loaded again.
inline constexpr const char* released_reply = "Speech driver released (another node still uses it)";

class LoadTable {
  public:
    // Opens a process descriptor for the anchor, checked to be that very
    // process; invalid when it cannot (errno ESRCH when it has ended,
    // EMFILE or ENFILE when the descriptors ran out).
    using AnchorOpener = std::function<host::UniqueFd(const ProcessAnchor&)>;

    explicit LoadTable(AnchorOpener open_anchor) : open_anchor_(std::move(open_anchor)) {}

    // The load that started the driver, already opened.
    void add_first(const std::string& node, Load load);

    // An SBTALKER of `node`: a new load, or the node's own renewed.
    AddAnswer add(const std::string& node, const ProcessAnchor& anchor,
                  const std::string& alsa_device);

    // A REMOVE of `node`, from request `id`; `texts_left` is how many texts
    // are queued or being spoken.
    UnloadAnswer unload(std::uint64_t id, const std::string& node, std::size_t texts_left);

    // The load's process has ended; the log line, or nothing when the node
    // held none.
    std::optional<std::string> end(const std::string& node, const char* why);

    // A text of `node` was taken: `queued` when its READ did not wait for it.
    void text_taken(const std::string& node, bool queued);

    // The node's device switch; nothing when it holds no load.
    std::optional<std::string> device_of(const std::string& node) const;

    bool empty() const { return loads_.empty(); }
    std::size_t size() const { return loads_.size(); }
    const std::map<std::string, Load>& loads() const { return loads_; }
    // Gives every load up, for a driver that takes over.
    std::map<std::string, Load> release() { return std::exchange(loads_, {}); }
    // The REMOVEs that wait for the driver to go, to be answered at its end.
    const std::vector<std::uint64_t>& waiting_unloads() const { return waiting_unloads_; }

  private:
    AnchorOpener open_anchor_;
    std::map<std::string, Load> loads_;
    std::vector<std::uint64_t> waiting_unloads_;
};

}  // namespace kevorta::speech
