#pragma once

#include <QByteArray>
#include <QNetworkRequest>

namespace kolu {

// A request ready for QNetworkAccessManager::sendCustomRequest: the address,
// headers and attributes travel in `request`.
struct HttpRequest {
    QByteArray method;
    QNetworkRequest request;
    QByteArray body;
};

} // namespace kolu
