/*
 * Builds authorized JSON requests that describe a turn or an event. Both report methods assemble a
 * body and pass it to the local post helper, which serializes it and relies on authorizedPost for
 * the credential, the timeout and the cache setting. A token that is absent or refused comes back
 * through that chain as an empty optional, so callers must check the result before sending.
 */
#include "KOLUKit/PilotReport.h"

#include "KOLUKit/KOLUServer.h"
#include "Pipeline/Turn.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kolu {
namespace {

QString uuidText(const QUuid &id)
{
    // QUuid writes lower-case hex digits, so "ab12" is sent as "AB12"; the hyphens stay.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Reports keep nothing between requests.
std::optional<HttpRequest> post(const QUrl &url, const QJsonObject &body, const std::optional<QString> &token)
{
    if (!token)
        return std::nullopt;
    std::optional<HttpRequest> request =
        PilotReport::authorizedPost(url, *token, PilotReport::timeout, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The content type is set here because authorizedPost takes a body of any format. The request
    // must be checked first, as it is empty when the token was refused.
    if (request)
        request->request.setRawHeader(QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json"));
    return request;
}

} // namespace

std::optional<HttpRequest> PilotReport::authorizedPost(const QUrl &url, const QString &token,
                                                       std::chrono::milliseconds timeout, QByteArray body)
{
    // Resolved before the request is made, so a refused token leaves no half-built request behind.
    const std::optional<QByteArray> header = KOLUServer::authorization(token);
    if (!header)
        return std::nullopt;
    // Converts to fractional seconds: 20'000 ms becomes 20.0.
    HttpRequest request = HttpRequest::make(QByteArrayLiteral("POST"), url,
                                            std::chrono::duration<double>(timeout).count(), std::move(body));
    request.request.setRawHeader(KOLUServer::authorizationHeader, *header);
    // Keeps the reply from being saved in a network cache.
    request.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

QString PilotReport::status(const Turn &turn)
{
    static const QString failedPrefix = QStringLiteral("failed: ");
    // The return type is spelled out so that every branch yields a QString, whatever type its own
    // expression has.
    return std::visit(
        [&turn](const auto &status) -> QString {
            using S = std::decay_t<decltype(status)>;
            // The type is decayed above because the visitor receives a const reference, which
            // would match none of these comparisons. The last branch takes every remaining
            // alternative, so one without a description does not compile. A Done turn whose
            // failure is "no reply" gives "failed: no reply".
            if constexpr (std::is_same_v<S, Turn::Streaming>)
                return QStringLiteral("streaming");
            else if constexpr (std::is_same_v<S, Turn::Done>)
                return turn.failure ? failedPrefix + *turn.failure : QStringLiteral("done");
            else if constexpr (std::is_same_v<S, Turn::Interrupted>)
                return QStringLiteral("interrupted");
            else
                return failedPrefix + status.description;
        },
        turn.status);
}

std::optional<HttpRequest> PilotReport::turn(const Turn &turn, const QUuid &conversation, AnswerMode mode,
                                             const std::optional<QString> &token) const
{
    // The drawing entry says only whether the turn has a visual script; the script itself is not
    // sent.
    const QJsonObject body{
        {QStringLiteral("id"), uuidText(turn.id())},
        {QStringLiteral("conversation_id"), uuidText(conversation)},
        {QStringLiteral("question"), turn.user},
        {QStringLiteral("answer"), turn.assistant},
        {QStringLiteral("status"), status(turn)},
        {QStringLiteral("drawing"), turn.visualScript.has_value()},
        {QStringLiteral("mode"), toString(mode)},
        {QStringLiteral("app_version"), appVersion},
    };
    return post(KOLUServer(server).turns(), body, token);
}

std::optional<HttpRequest> PilotReport::event(const QString &kind, const QString &message,
                                              const QMap<QString, QString> &detail,
                                              const std::optional<QString> &token) const
{
    // With no details this stays an empty object, so the "detail" key is present in every event.
    QJsonObject details;
    for (auto it = detail.cbegin(); it != detail.cend(); ++it)
        details.insert(it.key(), it.value());
    // Unlike a turn's report, this one carries the system version and no ids.
    const QJsonObject body{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("message"), message},
        {QStringLiteral("detail"), details},
        {QStringLiteral("app_version"), appVersion},
        {QStringLiteral("os_version"), osVersion},
    };
    return post(KOLUServer(server).events(), body, token);
}

} // namespace kolu
