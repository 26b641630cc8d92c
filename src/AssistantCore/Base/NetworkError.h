#pragma once

#include "Base/Error.h"

#include <QNetworkReply>

namespace kolu {

// A transfer of the network layer failed before or while a response arrived.
// Carries Qt's code so that the cloud errors can tell time-outs and lost
// connectivity from everything else.
class NetworkError : public Error {
public:
    explicit NetworkError(QNetworkReply::NetworkError code, const QString &detail = {});
    [[nodiscard]] QNetworkReply::NetworkError code() const { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

} // namespace kolu
