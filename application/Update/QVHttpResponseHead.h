// The head of an HTTP/1.x response (status line and header fields), as a
// plain-HTTP update service on this machine sends it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

struct QVHttpResponseHead {
    // The most a head may take, up to and including its empty line.
    static constexpr qsizetype kMaxSize = 64 * 1024;

    int status = 0;
    QByteArray reason;
    // -1 when the body runs to the end of the connection.
    qint64 contentLength = -1;
    // A Transfer-Encoding other than identity: not read here.
    bool encoded = false;

    // `head` runs up to, not including, the empty line. Nothing for a
    // malformed head: a bad status line, a field without a colon, a
    // Content-Length that is not one non-negative number, or two that differ.
    static std::optional<QVHttpResponseHead> parse(QByteArrayView head);
};
