#include "QVRecordFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QVRecordFile {

int openRegular(const QString &path, int flags, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

Read readAtMost(const QString &path, qsizetype limit, QByteArray &bytes)
{
    bytes.clear();
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? Read::Missing : Read::Failed;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size > limit) {
        ::close(fd);
        return Read::TooLarge;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Read::Failed;
    }
    // One byte past the limit: a file that grows meanwhile is still refused.
    bytes = file.read(limit + 1);
    return bytes.size() > limit ? Read::TooLarge : Read::Read;
}

bool replace(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString partial = path + QStringLiteral(".new");
    ::unlink(QFile::encodeName(partial).constData());
    const int fd = openRegular(partial, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    // The rename replaces the file whole, never a file a link points to.
    if (written && ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    const int failure = written ? errno : error;
    ::unlink(QFile::encodeName(partial).constData());
    errno = failure;
    return false;
}

bool setAside(const QString &path, QString *aside)
{
    *aside = path + QStringLiteral(".damaged");
    QFile::remove(*aside);
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(*aside).constData()) == 0;
}

}  // namespace QVRecordFile
