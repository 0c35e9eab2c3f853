#include "slice_queue.hpp"

#include <utility>

namespace quorvane::standins::classification_server {

slice_queue::slice_queue() : thread_([this] { run(); }) {}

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
        steps_.push_back(std::move(step));
    }
    wake_.notify_one();
}

void slice_queue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !steps_.empty(); });
        if (stopping_) return;
        step_type step = std::move(steps_.front());
        steps_.pop_front();
        lock.unlock();
        const bool more = step();
        lock.lock();
        // Back of the line: the others' next slices come first.
        if (more)
            steps_.push_back(std::move(step));
        else {
            lock.unlock();
            step = nullptr;  // what it holds goes here, not under the lock
            lock.lock();
        }
    }
}

}  // namespace quorvane::standins::classification_server
