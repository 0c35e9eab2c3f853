// The network of the self-update: HTTPS as Qt does it, and plain HTTP only
// through QVLoopbackReply, which checks who holds the port on every
// connection it makes.
#pragma once

#include <QNetworkAccessManager>

class QVUpdateNetwork final : public QNetworkAccessManager {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVUpdateNetwork)

public:
    explicit QVUpdateNetwork(QObject *parent = nullptr) : QNetworkAccessManager(parent) {}

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override;
};
