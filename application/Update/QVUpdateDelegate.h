// Who hears the answer to an update query.
#pragma once

#include "QVUpdateProtocol.h"

class QVUpdateDelegate {
public:
    virtual ~QVUpdateDelegate() = default;
    // `error` is empty when the query failed without a transfer error.
    virtual void updateDidFinishWithResult(bool result, const QString &description, const QUrl &url,
                                           const QList<QVUpdateFile> &files, const QString &error) = 0;
};
