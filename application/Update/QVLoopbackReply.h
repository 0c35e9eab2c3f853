// A GET over plain HTTP to an update service on this machine, made only
// when the socket at the other end of the very connection belongs to root
// or to this user (QVLoopbackOwner): another account that holds the port is
// refused before a byte is sent, and nothing it says is read. HTTP/1.0, so
// that the body is plain bytes up to Content-Length or the end of the
// connection.
#pragma once

#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

class QVLoopbackReply final : public QNetworkReply {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVLoopbackReply)

public:
    QVLoopbackReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                    QObject *parent = nullptr);
    ~QVLoopbackReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void do_connect();
    void on_connected();
    void do_checkOwner(int attempt);
    void on_readyRead();
    void on_disconnected();
    bool takeHead();
    void fail(NetworkError code, const QString &text);
    void end();

    QTcpSocket socket_;
    QTimer idle_;
    QByteArray head_;
    QByteArray body_;
    qint64 expected_ = -1;
    qint64 received_ = 0;
    bool headRead_ = false;
    bool ended_ = false;
};
