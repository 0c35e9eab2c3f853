// Work on a message that could not be done now and is tried again later: a
// submission whose file could not be read, a request the application
// dropped, a move that failed. One queue, ordered by when each is due; a
// message waits at most once for each kind of work.
#pragma once

#include "QVObjectRuntime.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

struct QVRetry {
    enum class Work { Submit, Repost, Move };
    enum class Destination { Junk, Inbox };

    QVRetry(Work what, const QVObjC::id &of) : work(what), message(of) {}

    Work work;
    QVObjC::weak_id message;
    Destination destination = Destination::Junk;  // Move
    QByteArray fingerprint;  // Move into junk: of the bytes that were posted
    QString travellingID;  // Repost: the Message-ID it was posted under
    bool wasRead = false;  // Move: read when the move was asked for
    bool inboxOnly = false;  // Move: a verdict's, wanted only while in the inbox
    int attempts = 0;
    qint64 due = 0;  // ms since epoch
};

class QVRetryQueue final {
public:
    static constexpr size_t kDefaultLimit = 100'000;
    explicit QVRetryQueue(size_t limit = kDefaultLimit) : limit_(limit) {}

    // The wait after `attempts` failed tries: short at first (a rescan
    // finds a file another program moved), doubling up to a ceiling, so
    // that work that keeps failing (a junk mailbox that cannot be written)
    // costs little.
    static constexpr qint64 kFirstMs = 150;
    static constexpr qint64 kCeilingMs = 60'000;
    static qint64 backoff(int attempts);

    enum class Added { Queued, AlreadyWaiting, Full };
    Added schedule(QVRetry retry);

    // Those due at `now`, in the order they fell due; they no longer wait.
    std::vector<QVRetry> takeDue(qint64 now);
    // When the next one falls due.
    std::optional<qint64> nextDue() const;
    size_t size() const { return due_.size(); }

private:
    static unsigned bit(QVRetry::Work work) { return 1u << unsigned(work); }

    size_t limit_;
    std::multimap<qint64, QVRetry> due_;
    // The kinds of work (bits) each message waits for.
    std::map<QVObjC::weak_id, unsigned, std::owner_less<QVObjC::weak_id>> waiting_;
};
