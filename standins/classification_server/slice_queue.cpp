#include "slice_queue.hpp"

#include <algorithm>
#include <utility>

namespace quorvane::standins::classification_server {

slice_queue::slice_queue(std::size_t turns)
    : turns_(std::max<std::size_t>(turns, 1)), thread_([this] { run(); }) {}

slice_queue::~slice_queue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void slice_queue::push(step_type step) {
    {
        std::lock_guard lock(mutex_);
        (taking_turns_.size() + running_ < turns_ ? taking_turns_ : waiting_)
            .push_back(std::move(step));
    }
    wake_.notify_one();
}

void slice_queue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !taking_turns_.empty(); });
        if (stopping_) return;
        step_type step = std::move(taking_turns_.front());
        taking_turns_.pop_front();
        running_ = 1;
        lock.unlock();
        const bool more = step();
        if (!more) step = nullptr;  // what it holds goes here, not under the lock
        lock.lock();
        running_ = 0;
        // Back of the line: the others' next slices come first.
        if (more) {
            taking_turns_.push_back(std::move(step));
        } else if (!waiting_.empty()) {
            taking_turns_.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
        }
    }
}

}  // namespace quorvane::standins::classification_server
