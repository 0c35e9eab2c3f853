#include "QVLoopbackReply.h"

#include "QVHttpResponseHead.h"
#include "QVLogger.h"
#include "QVLoopbackOwner.h"
#include "QVUpdateProtocol.h"

#include <QCoreApplication>
#include <QSignalBlocker>

#include <cstring>

namespace {

// The server's side of a connection may be listed a moment after the
// client's side is connected.
constexpr int kOwnerLookups = 20;
constexpr int kOwnerLookupInterval = 10;

QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    return status >= 400 ? QNetworkReply::UnknownContentError : QNetworkReply::NoError;
}

}  // namespace

QVLoopbackReply::QVLoopbackReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                                 QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this,
            [this] { fail(TimeoutError, tr("The update service sent nothing for too long.")); });
    connect(&socket_, &QTcpSocket::connected, this, &QVLoopbackReply::on_connected);
    connect(&socket_, &QTcpSocket::readyRead, this, &QVLoopbackReply::on_readyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, &QVLoopbackReply::on_disconnected);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;  // the end of the body, told by disconnected
        fail(error == QAbstractSocket::ConnectionRefusedError ? ConnectionRefusedError : UnknownNetworkError,
             socket_.errorString());
    });
    // Started from the event loop: whoever made the request connects to
    // its signals first.
    QMetaObject::invokeMethod(this, &QVLoopbackReply::do_connect, Qt::QueuedConnection);
}

QVLoopbackReply::~QVLoopbackReply() = default;

void QVLoopbackReply::do_connect()
{
    if (ended_)
        return;
    if (operation() != QNetworkAccessManager::GetOperation) {
        fail(ProtocolInvalidOperationError, tr("Only downloads are made over plain HTTP."));
        return;
    }
    if (!QVUpdateSecurity::isLoopbackHttp(url())) {
        fail(ProtocolUnknownError, tr("Plain HTTP is used only for a service on this machine."));
        return;
    }
    if (request().transferTimeout() > 0)
        idle_.start(request().transferTimeout());
    socket_.connectToHost(url().host(), quint16(url().port(80)));
}

void QVLoopbackReply::on_connected()
{
    do_checkOwner(0);
}

void QVLoopbackReply::do_checkOwner(int attempt)
{
    if (ended_)
        return;
    const auto owner = QVLoopbackOwner::peerOwner(socket_.localAddress(), socket_.localPort(), socket_.peerAddress(),
                                                  socket_.peerPort());
    if (!owner && attempt + 1 < kOwnerLookups) {
        QTimer::singleShot(kOwnerLookupInterval, this, [this, attempt] { do_checkOwner(attempt + 1); });
        return;
    }
    const QString service = QStringLiteral("%1:%2").arg(url().host()).arg(url().port(80));
    if (!owner || !QVLoopbackOwner::isTrustedOwner(*owner)) {
        const QString who =
            owner ? tr("the account with the user ID %1").arg(*owner) : tr("an account that cannot be told");
        QVLogCore(tr("Refused the update service at %1: its port is held by %2, not by you or root. Only HTTPS "
                     "reaches a service of anyone else."),
                  service, who);
        fail(ConnectionRefusedError,
             tr("The update service at %1 was refused: another account on this machine holds its port.").arg(service));
        return;
    }
    QByteArray target = url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    socket_.write("GET " + target + " HTTP/1.0\r\nHost: " + url().host().toLatin1() + ':'
                  + QByteArray::number(url().port(80)) + "\r\nConnection: close\r\n\r\n");
}

bool QVLoopbackReply::takeHead()
{
    const qsizetype end = head_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head_.size() > QVHttpResponseHead::kMaxSize)
            fail(ProtocolFailure, tr("The update service sent a malformed answer."));
        return false;
    }
    const auto head = QVHttpResponseHead::parse(QByteArrayView(head_).first(end));
    if (!head || head->encoded) {
        fail(ProtocolFailure, tr("The update service sent a malformed answer."));
        return false;
    }
    headRead_ = true;
    body_ = head_.mid(end + 4);
    head_.clear();
    expected_ = head->contentLength;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head->status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, head->reason);
    if (expected_ >= 0)
        setHeader(QNetworkRequest::ContentLengthHeader, expected_);
    Q_EMIT metaDataChanged();
    const NetworkError error = errorForStatus(head->status);
    if (error != NoError)
        setError(error,
                 tr("The update service answered %1 %2.").arg(head->status).arg(QString::fromLatin1(head->reason)));
    return true;
}

void QVLoopbackReply::on_readyRead()
{
    if (ended_)
        return;
    const QByteArray chunk = socket_.readAll();
    if (chunk.isEmpty())
        return;
    if (request().transferTimeout() > 0)
        idle_.start(request().transferTimeout());
    if (!headRead_) {
        head_ += chunk;
        if (!takeHead())
            return;
    } else {
        body_ += chunk;
    }
    if (expected_ >= 0 && received_ + body_.size() > expected_)
        body_.truncate(qMax<qint64>(0, expected_ - received_));
    if (!body_.isEmpty()) {
        Q_EMIT readyRead();
        Q_EMIT downloadProgress(received_ + bytesAvailable(), expected_);
    }
    if (!ended_ && expected_ >= 0 && received_ + bytesAvailable() >= expected_)
        end();
}

void QVLoopbackReply::on_disconnected()
{
    if (ended_)
        return;
    if (!headRead_ || (expected_ >= 0 && received_ + bytesAvailable() < expected_)) {
        fail(RemoteHostClosedError, tr("The update service closed the connection before its answer ended."));
        return;
    }
    end();
}

qint64 QVLoopbackReply::bytesAvailable() const
{
    return body_.size() + QNetworkReply::bytesAvailable();
}

qint64 QVLoopbackReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin<qint64>(maxSize, body_.size());
    if (count == 0)
        return ended_ ? -1 : 0;
    std::memcpy(data, body_.constData(), size_t(count));
    body_.remove(0, count);
    received_ += count;
    return count;
}

void QVLoopbackReply::abort()
{
    if (ended_)
        return;
    fail(OperationCanceledError, tr("Operation canceled"));
}

void QVLoopbackReply::fail(NetworkError code, const QString &text)
{
    if (ended_)
        return;
    body_.clear();
    setError(code, text);
    Q_EMIT errorOccurred(code);
    end();
}

void QVLoopbackReply::end()
{
    if (ended_)
        return;
    ended_ = true;
    idle_.stop();
    {
        // Its end is ours: nothing it says after this counts.
        const QSignalBlocker quiet(socket_);
        socket_.abort();
    }
    setFinished(true);
    Q_EMIT finished();
}
