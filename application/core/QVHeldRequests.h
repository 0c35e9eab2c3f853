// Engine work refused while the engine is being updated. The gateway
// answers such a request at once rather than making the caller wait, so the
// work (a verdict's lookup, a report, a revoke) is held here, in the order
// it came, and tried again in that order when the update is over (sendHeld)
// or at the latest on a retry tick. Work that comes while some is held goes
// behind it, so that nothing overtakes. What is still held when the owner
// goes is dropped untried. Main thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

class QVHeldRequests final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVHeldRequests)

public:
    static constexpr std::chrono::milliseconds kRetryInterval{1000};
    // One piece of work: false, having done nothing, when the engine refused
    // it for an update; true once it went ahead (or ended).
    using Attempt = std::function<bool()>;

    explicit QVHeldRequests(QObject *parent = nullptr);
    ~QVHeldRequests() override;

    bool isEmpty() const { return held_.empty(); }
    qsizetype count() const { return static_cast<qsizetype>(held_.size()); }
    // Holds work that was refused, or that must wait behind held work.
    void hold(Attempt attempt);
    // Tries the held work, in order, until one is refused again.
    void sendHeld();
    // Drops the held work untried, with a log line naming how much.
    void clear();

signals:
    // Some held work went ahead.
    void sent();

private:
    std::deque<Attempt> held_;
    QTimer retry_;
};
