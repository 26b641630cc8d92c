#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>

namespace kolu {

// A request ready for QNetworkAccessManager::sendCustomRequest: the address,
// headers and attributes travel in `request`.
struct HttpRequest {
    QByteArray method;
    QNetworkRequest request;
    QByteArray body;

    // A cloud request to `url` that neither sends nor keeps cookies and
    // fails when no data arrives for `timeout` seconds.
    [[nodiscard]] static HttpRequest make(QByteArray method, const QUrl &url, double timeout, QByteArray body = {});
};

// Qt counts time-outs in whole milliseconds and takes 0 as none: a positive
// (or unusable) time-out must never round down to "no time-out".
[[nodiscard]] std::chrono::milliseconds timeoutLimit(double seconds);

// `base` with the relative path `relative` appended after a single slash;
// `relative` must already be percent-encoded where it needs to be.
[[nodiscard]] QUrl appendingPath(const QUrl &base, const QString &relative);

} // namespace kolu
