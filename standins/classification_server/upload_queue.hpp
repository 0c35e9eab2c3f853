// Reports and revokes wait here to be learned, one after another, on a
// thread of their own: fingerprinting a large message takes a while, and the
// I/O thread must go on answering lookups meanwhile. The queue is bounded in
// tasks and bytes, so a flood of reports cannot pile up in memory, and
// shared between their senders: when it is full, the sender that holds the
// most bytes in it gives way, so one identity's large reports never keep the
// reports of others out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::standins::classification_server {

class upload_queue {
public:
    // Called with true to do the work, or with false when the task gave way
    // to another sender's (it is then answered as not taken).
    using task_type = std::function<void(bool run)>;

    upload_queue(std::size_t length, std::size_t bytes);
    // Drops what still waits (unlearned, unanswered) and stops.
    ~upload_queue();
    upload_queue(const upload_queue&) = delete;
    upload_queue& operator=(const upload_queue&) = delete;

    // Queues the task of `sender` that holds `bytes`, making room by
    // dropping the newest tasks of whoever holds more than this sender
    // would; false (the task is dropped) when this sender holds the most.
    bool push(std::uint64_t sender, std::size_t bytes, task_type task);

private:
    struct waiting_type {
        std::uint64_t sender;
        std::size_t bytes;
        task_type task;
    };
    void run();
    bool fits(std::size_t bytes) const;

    const std::size_t length_, bytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<waiting_type> tasks_;
    std::size_t held_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvane::standins::classification_server
