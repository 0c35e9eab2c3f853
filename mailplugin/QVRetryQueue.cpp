#include "QVRetryQueue.h"

#include <algorithm>

qint64 QVRetryQueue::backoff(int attempts)
{
    return std::min(kCeilingMs, kFirstMs << std::clamp(attempts, 0, 16));
}

QVRetryQueue::Added QVRetryQueue::schedule(QVRetry retry)
{
    if (retry.message.expired())
        return Added::AlreadyWaiting;  // nothing left to do
    unsigned &kinds = waiting_[retry.message];
    if (kinds & bit(retry.work))
        return Added::AlreadyWaiting;
    if (due_.size() >= limit_) {
        if (kinds == 0)
            waiting_.erase(retry.message);
        return Added::Full;
    }
    kinds |= bit(retry.work);
    const qint64 due = retry.due;
    due_.emplace(due, std::move(retry));
    return Added::Queued;
}

std::vector<QVRetry> QVRetryQueue::takeDue(qint64 now)
{
    std::vector<QVRetry> taken;
    const auto end = due_.upper_bound(now);
    for (auto it = due_.begin(); it != end; ++it) {
        const auto waiting = waiting_.find(it->second.message);
        if (waiting != waiting_.end() && (waiting->second &= ~bit(it->second.work)) == 0)
            waiting_.erase(waiting);
        taken.push_back(std::move(it->second));
    }
    due_.erase(due_.begin(), end);
    return taken;
}

std::optional<qint64> QVRetryQueue::nextDue() const
{
    if (due_.empty())
        return std::nullopt;
    return due_.begin()->first;
}
