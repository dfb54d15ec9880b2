/*
 * Keeps the map from node to load and decides how each request changes it and what it is answered.
 * A REMOVE that empties the map is usually not answered at once: its id is parked in
 * `waiting_unloads_` until the driver ends, or until a later successful `add` hands it back to be
 * answered early. `text_taken` feeds the one exception, where the last node's texts were queued
 * without waiting.
 */
#include "speech/driver/load_table.h"

#include <algorithm>
#include <cerrno>

namespace kevorta::speech {

void LoadTable::add_first(const std::string& node, Load load) {
    loads_[node] = std::move(load);
}

AddAnswer LoadTable::add(const std::string& node, const ProcessAnchor& anchor,
                         const std::string& alsa_device) {
    AddAnswer answer;
    const bool known = loads_.count(node) != 0;
    // A renewal replaces the node's entry, so the table does not grow and the limits are skipped.
    // For a new node, a process that already has 4 loads is refused a fifth.
    if (!known) {
        const auto of_anchor = static_cast<std::size_t>(std::count_if(
            loads_.begin(), loads_.end(),
            [&](const auto& entry) { return entry.second.anchor == anchor.process; }));
        if (of_anchor >= max_loads_per_anchor) {
            answer.reply = "Too many loads of the speech driver for one process (" +
                           std::to_string(max_loads_per_anchor) + ")";
            answer.log = {"load refused: too many for one process"};
            answer.level = LogLevel::warning;
            return answer;
        }
        if (loads_.size() >= max_loads) {
            answer.reply =
                "Too many nodes hold the speech driver (" + std::to_string(max_loads) + ")";
            answer.log = {"load refused: too many loads"};
            answer.level = LogLevel::warning;
            return answer;
        }
    }
    // Cleared so that an old EMFILE or ENFILE is not taken for this call's reason. The opening
    // comes before the table is changed: when it fails, a node that was renewing keeps its former
    // load.
    errno = 0;
    host::UniqueFd process = open_anchor_(anchor);
    if (!process.valid()) {
        const bool out_of_descriptors = errno == EMFILE || errno == ENFILE;
        answer.reply = out_of_descriptors ? "Speech driver is out of file descriptors"
                                          : "The node asking for the speech driver has ended";
        return answer;
    }
    // The whole entry is replaced, so a renewal also takes the new device and anchor and sets
    // `texts_queued` back to false.
    loads_[node] = Load{std::move(process), alsa_device, anchor.process};
    answer.ok = true;
    answer.log = {known
                      ? "speech driver load renewed"
                      : "speech driver load added (" + std::to_string(loads_.size()) + " in all)"};
    // Emptied here so that no id is answered a second time when the driver ends.
    answer.released_unloads = std::move(waiting_unloads_);
    waiting_unloads_.clear();
    answer.reply = std::to_string(loads_.size()) + " load(s)";
    return answer;
}

UnloadAnswer LoadTable::unload(std::uint64_t id, const std::string& node, std::size_t texts_left) {
    UnloadAnswer answer;
    const auto found = loads_.find(node);
    // An unknown node is turned away only while others hold loads. With an empty table it goes on
    // as if it were the last, so a repeated REMOVE also waits for the end.
    if (found == loads_.end() && !loads_.empty()) {
        answer.reply = "This node holds no load of the speech driver (" +
                       std::to_string(loads_.size()) + " other load(s) keep it)";
        return answer;
    }
    answer.ok = true;
    // Its texts were accepted with their READs ended: REMOVE does not wait
    // for them either, and the driver, alone, speaks them and then leaves.
    const bool texts_queued = found != loads_.end() && found->second.texts_queued;
    if (found != loads_.end()) {
        loads_.erase(found);
        answer.log.push_back("speech driver load ended by REMOVE (" +
                             std::to_string(loads_.size()) + " left)");
    }
    if (!loads_.empty()) {
        answer.reply = "Speech driver released (still loaded for " + std::to_string(loads_.size()) +
                       " other node(s))";
        return answer;
    }
    // With 3 texts left, the node is told so at once and its id is not parked. With none left, the
    // REMOVE waits like any other.
    if (texts_queued && texts_left > 0) {
        answer.log.push_back("speech driver stays until " + std::to_string(texts_left) +
                             " queued text(s) are spoken, then unloads");
        answer.reply = "Speech driver released (it unloads once its " + std::to_string(texts_left) +
                       " queued text(s) are spoken)";
        return answer;
    }
    // The last load: everything queued is still spoken, and the answer comes
    // when the driver has gone.
    answer.wait_for_end = true;
    waiting_unloads_.push_back(id);
    return answer;
}

std::optional<std::string> LoadTable::end(const std::string& node, const char* why) {
    // Zero means the node had no entry, for instance because its REMOVE came first; then there is
    // nothing to log.
    if (loads_.erase(node) == 0) {
        return std::nullopt;
    }
    return std::string("speech driver load ended: ") + why + " (" + std::to_string(loads_.size()) +
           " left)";
}

// Just the latest text counts: a READ that waits sets the flag back to false, even if earlier
// texts were queued.
void LoadTable::text_taken(const std::string& node, bool queued) {
    if (const auto found = loads_.find(node); found != loads_.end()) {
        found->second.texts_queued = queued;
    }
}

// An empty string is a load on the default device, which differs from no load at all.
std::optional<std::string> LoadTable::device_of(const std::string& node) const {
    const auto found = loads_.find(node);
    if (found == loads_.end()) {
        return std::nullopt;
    }
    return found->second.alsa_device;
}

}  // namespace kevorta::speech
