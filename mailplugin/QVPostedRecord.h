// The messages the plug-in posted for a verdict and has not seen finished
// (moved into junk by an answer). The waiting list lives in memory, so a
// mail host killed between the post and the move would leave the message
// unjudged for good: the host never announces a message twice. This record
// outlives the host; at the next load, the messages of the last run that are
// still unread in an inbox are posted once more, and the others (read,
// filed, deleted, or judged and left there) are forgotten.
//
// An entry is a message's identity: the digest of the Message-ID it has in
// its own right and the fingerprint of the bytes that were posted, so that
// another message with a copied Message-ID is never taken for it. The file
// is the magic line followed by operations ('+' or '-', then the entry),
// appended as they happen; it is written whole (atomically, owner-only) at
// each load and once the operations outnumber twice the capacity.
//
// A verdict of not spam has no answer, so an entry also ends once its
// verdict has had its chance: the application ran for the grace after the
// message was last posted, and neither a spam verdict (the entry then ends
// with the move) nor a drop (it starts again with the next post) came.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <list>
#include <utility>
#include <vector>

class QVPostedRecord final {
public:
    static constexpr qsizetype kDigestSize = 32;  // SHA-256
    static constexpr qsizetype kKeySize = 2 * kDigestSize;  // Message-ID digest, then fingerprint
    static constexpr qsizetype kOperationSize = 1 + kKeySize;
    static constexpr qsizetype kDefaultCapacity = 10'000;
    static constexpr char kMagic[] = "QVPOSTED1\n";
    static constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;
    static constexpr char kAdded = '+';
    static constexpr char kFinished = '-';
    // The time the application must have run after a post for its verdict
    // to have come: the lookup gives up after 5 s, but a post may queue
    // behind thousands of others, and a dropped one is named back at once.
    static constexpr std::chrono::milliseconds kDefaultGrace = std::chrono::minutes(2);
    // For the whole plug-in, from the next post on.
    static void setGraceForTesting(std::chrono::milliseconds grace);

    struct Contents {
        // CutShort: a last operation cut off (a write that was interrupted);
        // the whole ones count. Damaged: not this file, an unknown
        // operation, or larger than it can grow.
        enum Status { Missing, Whole, CutShort, Damaged };
        Status status = Missing;
        std::vector<QByteArray> keys;  // unfinished, oldest first, at most the capacity
    };
    static Contents parse(const QByteArray &bytes, qsizetype capacity);
    static qsizetype largestFile(qsizetype capacity);

    // A message's identity in the record. `messageID` as it travels in its
    // own right (before any identifier made to tell it from another).
    static QByteArray messageIDDigest(const QString &messageID);
    static QByteArray key(const QString &messageID, const QByteArray &fingerprint);

    // `path`: the file; empty keeps the record in memory only.
    explicit QVPostedRecord(QString path, qsizetype capacity = kDefaultCapacity);
    QVPostedRecord(const QVPostedRecord &) = delete;
    QVPostedRecord &operator=(const QVPostedRecord &) = delete;

    // <product data folder>/MailPlugin/PostedRecord
    static QString defaultPath();

    // Reads the file: what it holds is left over from the last run. A
    // damaged file is renamed "<path>.damaged" with a log line and the
    // record starts empty.
    void load();

    // Left over from the last run and not yet posted again: worth reading a
    // message with this Message-ID for.
    bool isLeftOver(const QByteArray &messageIDDigest) const { return leftOverIDs_.contains(messageIDDigest); }
    bool hasLeftOvers() const { return !leftOver_.isEmpty(); }
    // True (once) when this message is one of the left-over ones.
    bool takeLeftOver(const QByteArray &key);
    // The left-over entries not taken are finished: their messages are no
    // longer unread in an inbox. The file is written whole.
    void forgetLeftOvers();

    // Posted, or posted again: unfinished until finish or the end of its
    // grace, which starts again here. Beyond the capacity the oldest are
    // forgotten. A file that cannot be written is logged once; the record
    // still holds it for this run.
    void add(const QByteArray &key);
    void finish(const QByteArray &key);
    // Its grace stops: a spam verdict came (finish follows the move) or the
    // application dropped it (add follows the next post).
    void hold(const QByteArray &key);
    // Whether the application runs: the graces run only meanwhile.
    void setApplicationPresent(bool present);
    bool contains(const QByteArray &key) const { return index_.contains(key); }

    qsizetype size() const { return qsizetype(order_.size()); }

private:
    bool insert(const QByteArray &key);  // in memory; true when new
    void erase(const QByteArray &key);
    void write(char operation, const QByteArray &key);
    bool append(char operation, const QByteArray &key);
    bool rewrite();
    void failed(const QString &what);
    qint64 presence() const;  // ms the application has run since this record was made
    void armGrace();
    void endGraces();

    const QString path_;
    const qsizetype capacity_;
    std::list<QByteArray> order_;  // oldest first
    QHash<QByteArray, std::list<QByteArray>::iterator> index_;
    QSet<QByteArray> leftOver_;  // keys
    QSet<QByteArray> leftOverIDs_;  // their Message-ID digests
    qsizetype inFile_ = 0;  // operations in the file
    bool writeFailureLogged_ = false;
    bool evictionLogged_ = false;

    // Entries in their grace, each with the presence at which it ends,
    // earliest first (the grace is the same for all).
    std::list<std::pair<QByteArray, qint64>> graces_;
    QHash<QByteArray, decltype(graces_)::iterator> graceIndex_;
    bool present_ = false;
    qint64 presentBefore_ = 0;  // ms, up to the current run of the application
    QElapsedTimer presentSince_;
    QTimer graceTimer_;
};
