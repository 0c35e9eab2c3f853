// The fingerprints of the messages the plug-in moved into a junk mailbox.
// A new inbox message with one of them is a copy of such a message: the user
// or another program took it out of the junk mailbox (a copy, a delete that
// may come much later), or the mail host announced it again. It is never
// judged as new mail, so a rescued false positive is not sent back. The
// record lives in a small file of the plug-in's own, so it holds across
// restarts of the mail host and of the application.
//
// The file is the magic line followed by fingerprints, oldest first; a move
// appends one, and the file is written whole (atomically) again once the
// appended ones outnumber the kept ones.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <list>
#include <vector>

class QVJunkRecord final {
public:
    static constexpr qsizetype kFingerprintSize = 32;  // SHA-256
    static constexpr qsizetype kDefaultCapacity = 10'000;
    static constexpr char kMagic[] = "QVJUNK1\n";
    static constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;

    // Reads the file's contents as they stand; nothing is written.
    struct Contents {
        // CutShort: a last fingerprint cut off (a write that was
        // interrupted); the whole ones are kept. Damaged: not this file, or
        // larger than it can grow.
        enum Status { Missing, Whole, CutShort, Damaged };
        Status status = Missing;
        std::vector<QByteArray> fingerprints;  // oldest first
    };
    static Contents parse(const QByteArray &bytes, qsizetype capacity);
    // The file's size limit for `capacity` kept fingerprints.
    static qsizetype largestFile(qsizetype capacity);

    // `path`: the file; empty keeps the record in memory only.
    explicit QVJunkRecord(QString path, qsizetype capacity = kDefaultCapacity);
    QVJunkRecord(const QVJunkRecord &) = delete;
    QVJunkRecord &operator=(const QVJunkRecord &) = delete;

    // The record's file: <product data folder>/MailPlugin/JunkRecord.
    static QString defaultPath();

    // Reads the file. A damaged one is renamed "<path>.damaged" with a log
    // line and the record starts empty; a cut-off last entry is dropped and
    // the file written whole again.
    void load();

    bool contains(const QByteArray &fingerprint) const;
    // Remembers it as the newest (again, when it was known); the oldest
    // beyond the capacity are forgotten. A file that cannot be written is
    // logged once; the record still holds it for this run.
    void remember(const QByteArray &fingerprint);

    qsizetype size() const { return qsizetype(order_.size()); }
    qsizetype capacity() const { return capacity_; }

private:
    // In memory only; true when it was new.
    void add(const QByteArray &fingerprint);
    bool append(const QByteArray &fingerprint);
    bool rewrite();
    void failed(const QString &what);

    const QString path_;
    const qsizetype capacity_;
    std::list<QByteArray> order_;  // oldest first
    QHash<QByteArray, std::list<QByteArray>::iterator> index_;
    qsizetype inFile_ = 0;  // fingerprints in the file, with repeats
    bool writeFailureLogged_ = false;
};
