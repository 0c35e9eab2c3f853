// Who holds the far end of a TCP connection made on this machine. Any
// account here can listen on a free loopback port, so a plain-HTTP service
// "on this machine" is only as trustworthy as the account behind its port:
// the kernel's socket tables (/proc/net/tcp and tcp6) name it.
#pragma once

#include <QByteArrayView>
#include <QHostAddress>

#include <optional>

#include <sys/types.h>

namespace QVLoopbackOwner {

// The account of the socket that is the other end of the connection from
// `local` to `peer` (the server's side: local address `peer`, remote
// address `local`), as the listings say; nothing when no live entry
// matches. Entries of the closed states are not looked at: the kernel
// names no owner for them.
std::optional<uid_t> peerOwner(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                               quint16 peerPort);

// The same over one listing in the format of /proc/net/tcp (or tcp6).
std::optional<uid_t> peerOwnerIn(QByteArrayView listing, const QHostAddress &local, quint16 localPort,
                                 const QHostAddress &peer, quint16 peerPort);

// Root and this process's own account are the ones trusted.
bool isTrustedOwner(uid_t owner);

}  // namespace QVLoopbackOwner
