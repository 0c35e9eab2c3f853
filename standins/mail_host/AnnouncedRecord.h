// The unique names of an account's messages that the host has handed to its
// bundles, kept in a small file of the host's own. At the next start only
// the unread inbox messages missing from it are new mail: a restart never
// announces one twice, and mail another program filed while the host was
// away is still announced.
//
// The file is a line of its own kind, then one name a line (bytes below 32,
// 127 and "%" written as %XX). Names are appended once announced, so a
// kill loses at most a line that was being written; the whole file is
// written afresh (into a temporary file, then renamed) at each start and
// whenever it holds far more lines than the account has messages.
#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

class AnnouncedRecord final {
public:
    // What a file held: whether it exists and how many lines were not names.
    struct Contents {
        bool found = false;
        QSet<QString> names;
        qsizetype damagedLines = 0;
        qsizetype lines = 0;
    };

    explicit AnnouncedRecord(QString path);

    const QString &path() const { return path_; }
    // Reads the file; a damaged one gives what is readable of it (a log line
    // says what was not).
    Contents load();
    // Writes every name afresh; false (with a log line) when it could not.
    bool rewrite(const QStringList &names);
    // Adds names after the last; false (with a log line) when it could not.
    bool append(const QStringList &names);
    // Lines in the file as far as the host knows.
    qsizetype lines() const { return lines_; }
    // The last write failed (said once in the log).
    bool failing() const { return failed_; }

    // The most a file may hold; beyond it the rest is not read.
    static constexpr qsizetype kMaxFileSize = 64 * 1024 * 1024;
    static Contents parse(QByteArrayView bytes);
    static QByteArray encode(const QString &name);

private:
    QString path_;
    qsizetype lines_ = 0;
    bool failed_ = false;  // the last write failed: said once until one works
};
