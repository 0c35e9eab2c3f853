#include "QVHttpResponseHead.h"

#include <QList>

#include <limits>

std::optional<QVHttpResponseHead> QVHttpResponseHead::parse(QByteArrayView head)
{
    if (head.size() > kMaxSize)
        return std::nullopt;
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    // "HTTP/1.1 200 OK": the version, three digits, an optional reason.
    QByteArray status = lines.value(0);
    if (status.endsWith('\r'))
        status.chop(1);
    if (!status.startsWith("HTTP/1.") || status.size() < 12 || status[8] != ' '
        || (status.size() > 12 && status[12] != ' '))
        return std::nullopt;
    QVHttpResponseHead result;
    for (qsizetype i = 9; i < 12; ++i) {
        if (status[i] < '0' || status[i] > '9')
            return std::nullopt;
        result.status = result.status * 10 + (status[i] - '0');
    }
    result.reason = status.mid(13);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = value.size() <= 18 && !value.isEmpty();
            for (const char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? value.toLongLong(&ok) : -1;
            if (!ok || (result.contentLength >= 0 && result.contentLength != length))
                return std::nullopt;
            result.contentLength = length;
        } else if (name == "transfer-encoding") {
            result.encoded = result.encoded || value.toLower() != "identity";
        }
    }
    return result;
}
