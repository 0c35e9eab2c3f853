// The plug-in's small files of its own, which another process of the user
// may have replaced by a link or a pipe: opened only as regular files, never
// followed, and written whole through a rename.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace QVRecordFile {

// A regular file only: never through a link, never a pipe that would block.
// -1 with errno set otherwise.
int openRegular(const QString &path, int flags, mode_t mode = 0);
bool writeAll(int fd, const char *data, qsizetype size);

enum class Read { Missing, Read, TooLarge, Failed };
// At most `limit` bytes; a file that is or grows larger is TooLarge. errno
// tells why on Failed.
Read readAtMost(const QString &path, qsizetype limit, QByteArray &bytes);

// Replaces the file by `bytes` (owner-only, synced), never half-written.
// False with errno set.
bool replace(const QString &path, const QByteArray &bytes);

// Renames the file "<path>.damaged"; false (errno set) when it could not.
bool setAside(const QString &path, QString *aside);

}  // namespace QVRecordFile
