// Reading and writing the property-list files that hold the user's lists.
#pragma once

#include <QString>
#include <QVariantList>

#include <atomic>

namespace QVListFile {

struct Contents {
    // Damaged: not a whole property list, but elements of its array could
    // still be read (items holds them, in file order).
    enum Status { Missing, Loaded, Damaged, Unusable };
    Status status = Missing;
    QVariantList items;
    QString problem;  // why the file is damaged or unusable
};

// The array stored at `path`; may run on any thread. A property list damaged
// by a bad byte, a cut tail or a malformed element, or larger than 64 MB
// (then only its first 64 MB are read), is Damaged, with the strings and
// dictionaries of its array that are still whole. A file that cannot be read, holds no
// array, or of which nothing can be read is Unusable.
// Salvaging a large file takes a while: once `stop` is set, it ends with
// what it has.
Contents read(const QString &path, const std::atomic<bool> *stop = nullptr);

// The size past which a file is read only in part; 0 restores 64 MB.
void setMaximumFileSizeForTesting(qint64 bytes);

// A list file kept aside since the user was last told.
struct SetAside {
    QString path;
    QString aside;
    qsizetype kept = 0;  // entries of it the list still holds
};

// Renames an unusable or damaged file to "<path>.corrupt" (or
// "<path>.corrupt-2" ... when taken), so nothing of the user's is lost, logs
// why, and remembers it for takeSetAsideFiles (`kept`: how many of its
// entries the list still holds). False when it could not be moved.
bool keepAside(const QString &path, const QString &problem, qsizetype kept = 0);

// keepAside in two steps: the move (any thread; the copy's path, or empty
// when it could not be moved) and the note for takeSetAsideFiles (main
// thread).
QString moveAside(const QString &path, const QString &problem);
void noteSetAside(const SetAside &file);

// The files kept aside since the last call, oldest first; each is handed out
// once, so the user is told once. Main thread.
QList<SetAside> takeSetAsideFiles();

// Writes the array atomically (a temporary file, then a rename), readable and
// writable by the owner only; a failure is logged and leaves the old file as
// it was.
bool write(const QString &path, const QVariantList &items);

}  // namespace QVListFile
