/*
 * Builds cloud requests, with a time-out limited to what Qt can hold and a path joined without
 * changing its percent-encoding.
 */
#include "Cloud/HttpRequest.h"

#include <cmath>
#include <limits>

namespace kolu {

HttpRequest HttpRequest::make(QByteArray method, const QUrl &url, double timeout, QByteArray body)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeoutLimit(timeout).count()));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return {std::move(method), request, std::move(body)};
}

std::chrono::milliseconds timeoutLimit(double seconds)
{
    // Rounds up, so 0.0004 s, which is 0.4 ms, becomes 1 ms and not 0.
    const double ms = std::ceil(seconds * 1000.0);
    // Negated so that NaN, which fails every comparison, also ends up as 1 ms, like zero and
    // negative values.
    if (!(ms >= 1.0))
        return std::chrono::milliseconds(1);
    // The cap keeps the conversion to int in make() from overflowing.
    if (ms >= double(std::numeric_limits<int>::max()))
        return std::chrono::milliseconds(std::numeric_limits<int>::max());
    return std::chrono::milliseconds(qint64(ms));
}

QUrl appendingPath(const QUrl &base, const QString &relative)
{
    QUrl url = base;
    // Read fully encoded and set back in strict mode, so an existing "%2F" stays as it is and is
    // not encoded again.
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + relative, QUrl::StrictMode);
    return url;
}

} // namespace kolu
