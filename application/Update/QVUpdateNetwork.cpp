#include "QVUpdateNetwork.h"

#include "QVLoopbackReply.h"

QNetworkReply *QVUpdateNetwork::createRequest(Operation operation, const QNetworkRequest &request,
                                              QIODevice *outgoingData)
{
    // Plain HTTP never reaches Qt's own connections, which cannot tell who
    // holds a port.
    if (request.url().scheme().compare(u"http", Qt::CaseInsensitive) == 0)
        return new QVLoopbackReply(operation, request, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}
