#include "upload_queue.hpp"

#include <map>
#include <utility>
#include <vector>

namespace quorvane::standins::classification_server {

upload_queue::upload_queue(std::size_t length, std::size_t bytes)
    : length_(length), bytes_(bytes), thread_([this] { run(); }) {}

upload_queue::~upload_queue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool upload_queue::fits(std::size_t bytes) const {
    // One task always fits, however large, so a lone report gets in.
    return tasks_.size() < length_ && (tasks_.empty() || held_ + bytes <= bytes_);
}

bool upload_queue::push(std::uint64_t sender, std::size_t bytes, task_type task) {
    std::vector<task_type> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        while (!fits(bytes)) {
            std::map<std::uint64_t, std::size_t> holding{{sender, bytes}};
            for (const auto& waiting : tasks_) holding[waiting.sender] += waiting.bytes;
            auto most = holding.begin();
            for (auto at = holding.begin(); at != holding.end(); ++at)
                if (at->second > most->second ||
                    (at->second == most->second && at->first == sender))
                    most = at;
            // The newcomer gives way to an equal share held before it.
            if (most->first == sender) return false;
            for (auto at = tasks_.rbegin(); at != tasks_.rend(); ++at) {
                if (at->sender != most->first) continue;
                held_ -= at->bytes;
                dropped.push_back(std::move(at->task));
                tasks_.erase(std::next(at).base());
                break;
            }
        }
        held_ += bytes;
        tasks_.push_back({sender, bytes, std::move(task)});
    }
    wake_.notify_one();
    for (auto& task : dropped) task(false);
    return true;
}

void upload_queue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        auto waiting = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        waiting.task(true);
        waiting.task = nullptr;  // what it holds goes here, not under the lock
        lock.lock();
        held_ -= waiting.bytes;
    }
}

}  // namespace quorvane::standins::classification_server
