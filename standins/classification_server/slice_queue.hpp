// Large lookups and touches are answered here, on a thread of their own and
// a slice at a time, a few requests taking turns: one large request holds up
// neither the I/O thread nor the large requests of other clients for longer
// than a slice. Only those taking turns hold what their requests were read
// into (the others only the bytes received), and what waits is bounded by
// the TCP sessions that wait for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane::standins::classification_server {

class slice_queue {
public:
    // Does one slice of a request's work; true while more remains.
    using step_type = std::function<bool()>;

    // At most `turns` requests take turns at once; the others wait.
    explicit slice_queue(std::size_t turns);
    // Drops what still waits (unanswered) and stops.
    ~slice_queue();
    slice_queue(const slice_queue&) = delete;
    slice_queue& operator=(const slice_queue&) = delete;

    void push(step_type step);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::size_t turns_;
    std::deque<step_type> taking_turns_, waiting_;
    std::size_t running_ = 0;  // taken from taking_turns_ for its slice
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvane::standins::classification_server
