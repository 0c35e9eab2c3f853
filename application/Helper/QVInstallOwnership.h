// Who can change the helper program before it runs as root. A program that
// any account but root (or the account it is about to run as) can rewrite,
// replace or move aside is refused, as sudo refuses its own files: every
// item from the program up to "/" must belong to root or that account and
// must not be writable by group or others. The only exceptions are a group
// write right of root's own group, and a sticky folder above the program
// (such as /tmp), whose entries only their owners may rename or remove.
#pragma once

#include <QString>

#include <sys/types.h>

namespace QVInstallOwnership {

// Empty when `path` can be changed only by root and `runAs`; otherwise
// why not, in words for the user (which item, and who could change it).
QString untrustedReason(const QString &path, uid_t runAs);

// What the user is told to do about it.
QString advice();

}  // namespace QVInstallOwnership
