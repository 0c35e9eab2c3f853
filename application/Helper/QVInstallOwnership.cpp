#include "QVInstallOwnership.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("QVInstallOwnership", text);
}

// An access ACL may grant writing to others whatever the mode says.
bool hasAccessAcl(const QByteArray &path)
{
    return ::lgetxattr(path.constData(), "system.posix_acl_access", nullptr, 0) >= 0;
}

QString checkItem(const QByteArray &path, bool leaf, uid_t runAs)
{
    const QString name = QFile::decodeName(path);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return tr("%1 cannot be examined: %2.").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(status.st_mode))
        return tr("%1 changed into a symbolic link while it was examined.").arg(name);
    if (status.st_uid != 0 && status.st_uid != runAs)
        return tr("%1 belongs to the account with the user ID %2, not to root.").arg(name).arg(status.st_uid);
    const bool sticky = !leaf && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & S_IWOTH) != 0 && !sticky)
        return tr("%1 can be written by every account.").arg(name);
    if ((status.st_mode & S_IWGRP) != 0 && !sticky && (status.st_gid != 0 || hasAccessAcl(path)))
        return tr("%1 can be written by the members of the group with the ID %2.").arg(name).arg(status.st_gid);
    return QString();
}

}  // namespace

QString QVInstallOwnership::untrustedReason(const QString &path, uid_t runAs)
{
    // The real path: what runs is what it names, links resolved.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(QFile::encodeName(path).constData(), nullptr),
                                                     &std::free);
    if (!real)
        return tr("%1 cannot be found: %2.").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray item(real.get());
    bool leaf = true;
    for (;;) {
        const QString reason = checkItem(item, leaf, runAs);
        if (!reason.isEmpty())
            return reason;
        if (item == "/")
            return QString();
        const qsizetype slash = item.lastIndexOf('/');
        item.truncate(slash > 0 ? slash : 1);
        leaf = false;
    }
}

QString QVInstallOwnership::advice()
{
    return tr("Install Quorvane as root into a prefix that only root can write (such as /usr/local or /opt), "
              "then start it from there.");
}
