#include "QVJunkRecord.h"

#include "QVBundleExtensions.h"
#include "QVLogger.h"
#include "QVRecordFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using QVRecordFile::openRegular;
using QVRecordFile::writeAll;

QVJunkRecord::Contents QVJunkRecord::parse(const QByteArray &bytes, qsizetype capacity)
{
    Contents contents;
    if (bytes.size() > largestFile(capacity) || !bytes.startsWith(QByteArrayView(kMagic, kMagicSize))) {
        contents.status = Contents::Damaged;
        return contents;
    }
    const qsizetype body = bytes.size() - kMagicSize;
    const qsizetype whole = body / kFingerprintSize;
    contents.status = body % kFingerprintSize == 0 ? Contents::Whole : Contents::CutShort;
    contents.fingerprints.reserve(size_t(whole));
    for (qsizetype i = 0; i < whole; ++i)
        contents.fingerprints.push_back(bytes.mid(kMagicSize + i * kFingerprintSize, kFingerprintSize));
    return contents;
}

qsizetype QVJunkRecord::largestFile(qsizetype capacity)
{
    // The kept ones and as many appended after them, at most.
    return kMagicSize + 2 * capacity * kFingerprintSize + kFingerprintSize;
}

QVJunkRecord::QVJunkRecord(QString path, qsizetype capacity) : path_(std::move(path)), capacity_(capacity) {}

QString QVJunkRecord::defaultPath()
{
    return QVNSBundleExtensions::applicationSupportDirectory() + QStringLiteral("/MailPlugin/JunkRecord");
}

void QVJunkRecord::load()
{
    order_.clear();
    index_.clear();
    inFile_ = 0;
    if (path_.isEmpty())
        return;
    const int fd = openRegular(path_, O_RDONLY);
    if (fd < 0) {
        if (errno != ENOENT)
            failed(QStringLiteral("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    QByteArray bytes;
    QFile file;
    struct stat info {};
    bool tooLarge = ::fstat(fd, &info) != 0 || info.st_size > largestFile(capacity_);
    if (!tooLarge && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Read at most one byte past the limit: a file that grows meanwhile
        // is still refused.
        bytes = file.read(largestFile(capacity_) + 1);
        file.close();
    } else {
        ::close(fd);
        tooLarge = true;
    }
    Contents contents = tooLarge ? Contents{Contents::Damaged, {}} : parse(bytes, capacity_);
    if (contents.status == Contents::Damaged) {
        const QString aside = path_ + QStringLiteral(".damaged");
        QFile::remove(aside);
        const bool kept = ::rename(QFile::encodeName(path_).constData(), QFile::encodeName(aside).constData()) == 0;
        QVLogPlugin(kept ? QStringLiteral("*** ERROR: The record of spam moved to the junk mailbox %1 is damaged; it "
                                          "is kept as %2 and a new one begun")
                         : QStringLiteral("*** ERROR: The record of spam moved to the junk mailbox %1 is damaged and "
                                          "cannot be set aside (%2); it is not used"),
                    path_, kept ? aside : QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    for (const QByteArray &fingerprint : contents.fingerprints)
        add(fingerprint);
    inFile_ = qsizetype(contents.fingerprints.size());
    if (contents.status == Contents::CutShort) {
        QVLogPlugin(QStringLiteral("*** The record of spam moved to the junk mailbox %1 ended in a cut-off entry; "
                                   "the %2 whole ones are kept"),
                    path_, inFile_);
        rewrite();
    }
}

bool QVJunkRecord::contains(const QByteArray &fingerprint) const
{
    return index_.contains(fingerprint);
}

void QVJunkRecord::remember(const QByteArray &fingerprint)
{
    if (fingerprint.size() != kFingerprintSize)
        return;
    add(fingerprint);
    if (path_.isEmpty())
        return;
    // Appended at once, so a kill right after the move loses nothing; the
    // repeats and the forgotten are dropped when the file is written whole.
    if (inFile_ >= capacity_ + qsizetype(order_.size()) - 1 || !append(fingerprint))
        rewrite();
}

void QVJunkRecord::add(const QByteArray &fingerprint)
{
    const auto known = index_.constFind(fingerprint);
    if (known != index_.cend()) {
        order_.splice(order_.end(), order_, known.value());
        return;
    }
    index_.insert(fingerprint, order_.insert(order_.end(), fingerprint));
    while (qsizetype(order_.size()) > capacity_) {
        index_.remove(order_.front());
        order_.pop_front();
    }
}

bool QVJunkRecord::append(const QByteArray &fingerprint)
{
    if (inFile_ == 0)
        return false;  // a new file begins with its magic line
    // Never created here: a file that went away is written whole again.
    const int fd = openRegular(path_, O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, fingerprint.constData(), fingerprint.size());
    ::close(fd);
    if (written)
        ++inFile_;
    return written;
}

bool QVJunkRecord::rewrite()
{
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const QString partial = path_ + QStringLiteral(".new");
    ::unlink(QFile::encodeName(partial).constData());
    const int fd = openRegular(partial, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        failed(QStringLiteral("it cannot be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    QByteArray bytes(kMagic, kMagicSize);
    bytes.reserve(kMagicSize + qsizetype(order_.size()) * kFingerprintSize);
    for (const QByteArray &fingerprint : order_)
        bytes += fingerprint;
    const bool written = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // The rename replaces the file whole, never a file a link points to.
    if (!written || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path_).constData()) != 0) {
        failed(QStringLiteral("it cannot be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::unlink(QFile::encodeName(partial).constData());
        return false;
    }
    inFile_ = qsizetype(order_.size());
    writeFailureLogged_ = false;
    return true;
}

void QVJunkRecord::failed(const QString &what)
{
    if (std::exchange(writeFailureLogged_, true))
        return;
    QVLogPlugin(QStringLiteral("*** ERROR: The record of spam moved to the junk mailbox %1: %2; it is kept in memory "
                               "for now"),
                path_, what);
}
