#include "QVLoopbackOwner.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>

#include <unistd.h>

namespace {

// The states in which the kernel lists a socket with its owner: ESTABLISHED,
// SYN_RECV (listed for its listener) and FIN_WAIT1. The time-wait entries
// (TIME_WAIT, and FIN_WAIT2 once the socket is closed) name root, whoever
// held them.
bool isLiveState(QByteArrayView state)
{
    return state == "01" || state == "03" || state == "04";
}

// "0100007F:1F90": the address as the kernel's 32-bit words in this
// machine's byte order, then the port.
std::optional<std::pair<QHostAddress, quint16>> endpoint(QByteArrayView text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return std::nullopt;
    bool ok = false;
    const quint16 port = text.sliced(colon + 1).toByteArray().toUShort(&ok, 16);
    if (!ok || text.size() - colon - 1 != 4)
        return std::nullopt;
    quint8 bytes[16];
    for (qsizetype word = 0; word < colon / 8; ++word) {
        const quint32 value = text.sliced(word * 8, 8).toByteArray().toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8) {
        quint32 network = 0;
        std::memcpy(&network, bytes, 4);
        return std::pair(QHostAddress(qFromBigEndian(network)), port);
    }
    return std::pair(QHostAddress(bytes), port);
}

bool same(const QHostAddress &a, const QHostAddress &b)
{
    // An IPv6 socket that accepted an IPv4 connection lists it mapped.
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

}  // namespace

std::optional<uid_t> QVLoopbackOwner::peerOwnerIn(QByteArrayView listing, const QHostAddress &local, quint16 localPort,
                                                  const QHostAddress &peer, quint16 peerPort)
{
    const QList<QByteArray> lines = listing.toByteArray().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8 || !fields[0].endsWith(':') || !isLiveState(fields[3]))
            continue;
        const auto near = endpoint(fields[1]);
        const auto far = endpoint(fields[2]);
        if (!near || !far || near->second != peerPort || far->second != localPort || !same(near->first, peer)
            || !same(far->first, local))
            continue;
        bool ok = false;
        const uint owner = fields[7].toUInt(&ok);
        if (ok)
            return uid_t(owner);
    }
    return std::nullopt;
}

std::optional<uid_t> QVLoopbackOwner::peerOwner(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                                                quint16 peerPort)
{
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(QString::fromLatin1(path));
        // A procfs file has no size: read to its end.
        if (!table.open(QIODevice::ReadOnly))
            continue;
        if (const auto owner = peerOwnerIn(table.readAll(), local, localPort, peer, peerPort))
            return owner;
    }
    return std::nullopt;
}

bool QVLoopbackOwner::isTrustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::getuid();
}
