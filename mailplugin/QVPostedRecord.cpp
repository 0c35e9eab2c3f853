#include "QVPostedRecord.h"

#include "QVBundleExtensions.h"
#include "QVLogger.h"
#include "QVRecordFile.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::chrono::milliseconds grace = QVPostedRecord::kDefaultGrace;

}  // namespace

QVPostedRecord::Contents QVPostedRecord::parse(const QByteArray &bytes, qsizetype capacity)
{
    Contents contents;
    if (bytes.size() > largestFile(capacity) || !bytes.startsWith(QByteArrayView(kMagic, kMagicSize))) {
        contents.status = Contents::Damaged;
        return contents;
    }
    // Replayed in order, within the capacity as the record itself keeps it.
    QVPostedRecord replay(QString(), capacity);
    const qsizetype body = bytes.size() - kMagicSize;
    for (qsizetype at = kMagicSize; at + kOperationSize <= bytes.size(); at += kOperationSize) {
        const QByteArray key = bytes.mid(at + 1, kKeySize);
        switch (bytes[at]) {
        case kAdded: replay.insert(key); break;
        case kFinished: replay.erase(key); break;
        default: contents.status = Contents::Damaged; return contents;
        }
    }
    contents.status = body % kOperationSize == 0 ? Contents::Whole : Contents::CutShort;
    contents.keys.assign(replay.order_.begin(), replay.order_.end());
    return contents;
}

qsizetype QVPostedRecord::largestFile(qsizetype capacity)
{
    // Written whole past twice the capacity in operations; one cut-off
    // operation after them at most.
    return kMagicSize + (2 * capacity + 1) * kOperationSize;
}

QByteArray QVPostedRecord::messageIDDigest(const QString &messageID)
{
    return QCryptographicHash::hash(messageID.toUtf8(), QCryptographicHash::Sha256);
}

QByteArray QVPostedRecord::key(const QString &messageID, const QByteArray &fingerprint)
{
    return messageIDDigest(messageID) + fingerprint;
}

void QVPostedRecord::setGraceForTesting(std::chrono::milliseconds value)
{
    grace = value;
}

QVPostedRecord::QVPostedRecord(QString path, qsizetype capacity) : path_(std::move(path)), capacity_(capacity)
{
    graceTimer_.setSingleShot(true);
    QObject::connect(&graceTimer_, &QTimer::timeout, &graceTimer_, [this] { endGraces(); });
}

QString QVPostedRecord::defaultPath()
{
    return QVNSBundleExtensions::applicationSupportDirectory() + QStringLiteral("/MailPlugin/PostedRecord");
}

void QVPostedRecord::load()
{
    order_.clear();
    index_.clear();
    leftOver_.clear();
    leftOverIDs_.clear();
    inFile_ = 0;
    graces_.clear();
    graceIndex_.clear();
    armGrace();
    if (path_.isEmpty())
        return;
    QByteArray bytes;
    const QVRecordFile::Read read = QVRecordFile::readAtMost(path_, largestFile(capacity_), bytes);
    if (read == QVRecordFile::Read::Missing)
        return;
    if (read == QVRecordFile::Read::Failed) {
        failed(QStringLiteral("it cannot be read: %1").arg(lastError()));
        return;
    }
    Contents contents =
        read == QVRecordFile::Read::TooLarge ? Contents{Contents::Damaged, {}} : parse(bytes, capacity_);
    if (contents.status == Contents::Damaged) {
        QString aside;
        const bool kept = QVRecordFile::setAside(path_, &aside);
        QVLogPlugin(kept ? QStringLiteral("*** ERROR: The record of messages posted for a verdict %1 is damaged; it is "
                                          "kept as %2 and a new one begun")
                         : QStringLiteral("*** ERROR: The record of messages posted for a verdict %1 is damaged and "
                                          "cannot be set aside (%2); it is not used"),
                    path_, kept ? aside : lastError());
        return;
    }
    for (const QByteArray &key : contents.keys) {
        insert(key);
        leftOver_.insert(key);
        leftOverIDs_.insert(key.first(kDigestSize));
    }
    inFile_ = (bytes.size() - kMagicSize) / kOperationSize;
    if (contents.status == Contents::CutShort) {
        // Written whole at once: an append after the cut-off bytes would be
        // read out of step.
        QVLogPlugin(QStringLiteral("*** The record of messages posted for a verdict %1 ended in a cut-off entry; the "
                                   "whole ones are kept"),
                    path_);
        rewrite();
    }
}

bool QVPostedRecord::takeLeftOver(const QByteArray &key)
{
    return leftOver_.remove(key);
}

void QVPostedRecord::forgetLeftOvers()
{
    for (const QByteArray &key : std::as_const(leftOver_))
        erase(key);
    leftOver_.clear();
    leftOverIDs_.clear();
    if (!path_.isEmpty())
        rewrite();
}

void QVPostedRecord::add(const QByteArray &key)
{
    if (key.size() != kKeySize)
        return;
    if (insert(key))
        write(kAdded, key);
    hold(key);
    graceIndex_.insert(key, graces_.insert(graces_.end(), {key, presence() + grace.count()}));
    armGrace();
}

void QVPostedRecord::finish(const QByteArray &key)
{
    if (!index_.contains(key))
        return;
    erase(key);
    leftOver_.remove(key);
    write(kFinished, key);
}

void QVPostedRecord::setApplicationPresent(bool present)
{
    if (present == present_)
        return;
    if (present)
        presentSince_.start();
    else
        presentBefore_ += presentSince_.elapsed();
    present_ = present;
    armGrace();
}

qint64 QVPostedRecord::presence() const
{
    return presentBefore_ + (present_ ? presentSince_.elapsed() : 0);
}

void QVPostedRecord::hold(const QByteArray &key)
{
    const auto found = graceIndex_.constFind(key);
    if (found == graceIndex_.cend())
        return;
    graces_.erase(found.value());
    graceIndex_.erase(found);
}

void QVPostedRecord::armGrace()
{
    if (!present_ || graces_.empty()) {
        graceTimer_.stop();
        return;
    }
    graceTimer_.start(std::chrono::milliseconds(std::max<qint64>(0, graces_.front().second - presence())));
}

void QVPostedRecord::endGraces()
{
    // The application ran long enough after these posts: judged, not spam.
    const qint64 now = presence();
    while (!graces_.empty() && graces_.front().second <= now) {
        const QByteArray key = graces_.front().first;
        hold(key);
        finish(key);
    }
    armGrace();
}

bool QVPostedRecord::insert(const QByteArray &key)
{
    if (index_.contains(key))
        return false;
    index_.insert(key, order_.insert(order_.end(), key));
    while (qsizetype(order_.size()) > capacity_) {
        // Only when this many wait at once (a burst, or many posts within
        // their grace): the oldest lose the second post that a crash of the
        // host would give them.
        if (!path_.isEmpty() && !std::exchange(evictionLogged_, true))
            QVLogPlugin(QStringLiteral("*** More than %1 messages wait in the record of messages posted for a "
                                       "verdict %2; the oldest are forgotten"),
                        capacity_, path_);
        leftOver_.remove(order_.front());
        hold(order_.front());
        index_.remove(order_.front());
        order_.pop_front();
    }
    return true;
}

void QVPostedRecord::erase(const QByteArray &key)
{
    const auto found = index_.constFind(key);
    if (found == index_.cend())
        return;
    hold(key);
    order_.erase(found.value());
    index_.erase(found);
}

void QVPostedRecord::write(char operation, const QByteArray &key)
{
    if (path_.isEmpty())
        return;
    // Appended at once, so that a kill right after the post loses nothing.
    if (inFile_ >= 2 * capacity_ || !append(operation, key))
        rewrite();
}

bool QVPostedRecord::append(char operation, const QByteArray &key)
{
    if (inFile_ == 0)
        return false;  // a new file begins with its magic line
    // Never created here: a file that went away is written whole again.
    const int fd = QVRecordFile::openRegular(path_, O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    const QByteArray bytes = operation + key;
    const bool written = QVRecordFile::writeAll(fd, bytes.constData(), bytes.size());
    ::close(fd);
    if (written)
        ++inFile_;
    return written;
}

bool QVPostedRecord::rewrite()
{
    QByteArray bytes(kMagic, kMagicSize);
    bytes.reserve(kMagicSize + qsizetype(order_.size()) * kOperationSize);
    for (const QByteArray &key : order_)
        bytes += kAdded + key;
    if (!QVRecordFile::replace(path_, bytes)) {
        failed(QStringLiteral("it cannot be written: %1").arg(lastError()));
        return false;
    }
    // Counted as one operation at least, so that the next one is appended.
    inFile_ = std::max<qsizetype>(1, qsizetype(order_.size()));
    writeFailureLogged_ = false;
    return true;
}

void QVPostedRecord::failed(const QString &what)
{
    if (std::exchange(writeFailureLogged_, true))
        return;
    QVLogPlugin(QStringLiteral("*** ERROR: The record of messages posted for a verdict %1: %2; it is kept in memory "
                               "for now"),
                path_, what);
}
