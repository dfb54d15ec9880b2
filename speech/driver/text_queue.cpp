#include "speech/driver/text_queue.h"

namespace kevorta::speech {

std::optional<Refusal> TextQueue::refusal(bool queued, bool node_holds_load) const {
    // Texts nobody waits for could pile up without end.
    if (queued && jobs_.size() >= max_queued_texts) {
        return Refusal{"Speech driver is too busy: " + std::to_string(jobs_.size()) +
                           " texts wait to be spoken",
                       "queued text refused: the queue is full"};
    }
    // A node that holds a load is always served; only texts of others can be
    // too many.
    if (!node_holds_load && jobs_.size() >= max_queued_texts) {
        return Refusal{"Speech driver is too busy", ""};
    }
    return std::nullopt;
}

std::size_t TextQueue::push(Job job) {
    const std::size_t before = texts_left();
    jobs_.push_back(std::move(job));
    return before;
}

Job TextQueue::take_next() {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void TextQueue::playing(const Job& job) {
    current_ = CurrentJob{job.owner, job.node, job.task, job.queued()};
}

CurrentJob TextQueue::finished() {
    CurrentJob ended = current_.value_or(CurrentJob{});
    current_.reset();
    return ended;
}

std::vector<std::string> TextQueue::unspoken_queued_texts() const {
    std::vector<std::string> nodes;
    if (current_ && current_->queued) {
        nodes.push_back(current_->node);
    }
    for (const Job& job : jobs_) {
        if (job.queued()) {
            nodes.push_back(job.node);
        }
    }
    return nodes;
}

}  // namespace kevorta::speech
