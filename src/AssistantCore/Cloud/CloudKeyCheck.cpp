/*
 * Tests a key by asking the provider about one model and turning the answer into a Result. run()
 * turns away unusable input before anything is sent, builds the request with the provider's own
 * credential header, then gathers the status and the start of the body for classify(). message()
 * words the outcome for the user. A failed transfer becomes NoConnection, while a response without
 * a status still goes through classify() as status 0.
 */
#include "Cloud/CloudKeyCheck.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CredentialGuard.h"
#include "Cloud/GeminiLanguageModel.h"
#include "Cloud/LossyUtf8.h"
#include "Cloud/OpenAILanguageModel.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace kolu::CloudKeyCheck {
namespace {

constexpr double timeoutSeconds = 15;
// Bounds both the bytes run() keeps and the bytes classify() searches, so a caller that passes a
// longer body gets the same result.
constexpr qsizetype bodyLimit = 4096;

// The model as one path segment. Ids that cannot be one (they would name
// the list of models or a parent folder instead) are not asked about.
std::optional<QString> pathSegment(const QString &model)
{
    // Percent-encoding leaves dots unchanged, so "." and ".." have to be refused here. A slash
    // needs no such test: "a/b" becomes the single segment "a%2Fb".
    if (model.isEmpty() || model == u"." || model == u"..")
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(model));
}

} // namespace

QString Result::message() const
{
    switch (kind) {
    case Kind::ModelUnavailable:
        return u"The key works, but this account cannot use "_s + model + u". Pick another model."_s;
    case Kind::Failed:
        return u"The provider answered with an error ("_s + QString::number(status) + u"). Try again in a moment."_s;
    case Kind::Works:
        return u"The key works."_s;
    case Kind::KeyRejected:
        return u"This key was not accepted. Check that it was copied in full and is still active."_s;
    case Kind::NoConnection:
        return u"Could not reach the provider. Check the internet connection."_s;
    }
    return {};
}

QUrl defaultEndpoint(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::Anthropic:
        return QUrl(u"https://api.anthropic.com/"_s);
    case CloudProvider::OpenAI:
        return OpenAILanguageModel::defaultEndpoint();
    case CloudProvider::Gemini:
        return GeminiLanguageModel::defaultEndpoint();
    }
    return {};
}

Result classify(int status, QByteArrayView body, const QString &model)
{
    if (status >= 200 && status <= 299)
        return Result::works();
    if (status == 400) {
        // A 400 counts as a rejected key only when the marker lies wholly within the first 4096
        // bytes; otherwise it is Failed with 400.
        const QString text = decodeUtf8Lossy(body.first(std::min(body.size(), bodyLimit)));
        return text.contains(u"API_KEY_INVALID"_s) ? Result::keyRejected() : Result::failed(400);
    }
    if (status == 401 || status == 403)
        return Result::keyRejected();
    if (status == 404)
        return Result::modelUnavailable(model);
    return Result::failed(status);
}

// The arguments are taken by value because the coroutine suspends and must own them until it
// finishes.
QCoro::Task<Result> run(CloudProvider provider, QString key, QString model,
                        std::shared_ptr<QNetworkAccessManager> session, std::optional<QUrl> endpoint,
                        std::stop_token token)
{
    // A key with a line break in it was not copied cleanly; it is never sent.
    if (!CredentialGuard::isHeaderSafe(key))
        co_return Result::keyRejected();
    const std::optional<QString> segment = pathSegment(model);
    if (!segment)
        co_return Result::modelUnavailable(model);

    const QString version = provider == CloudProvider::Gemini ? u"v1beta"_s : u"v1"_s;
    const QUrl url = appendingPath(endpoint.value_or(defaultEndpoint(provider)), version + u"/models/"_s + *segment);
    if (!session || !CredentialGuard::mayReceiveCredential(url))
        co_return Result::noConnection();

    HttpRequest http = HttpRequest::make("GET", url, timeoutSeconds);
    switch (provider) {
    case CloudProvider::Anthropic:
        http.request.setRawHeader("x-api-key", key.toUtf8());
        http.request.setRawHeader("anthropic-version", "2023-06-01");
        break;
    case CloudProvider::OpenAI:
        http.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        break;
    case CloudProvider::Gemini:
        http.request.setRawHeader("x-goog-api-key", key.toUtf8());
        break;
    }

    try {
        CloudReply reply(*session, std::move(http), token, timeoutLimit(timeoutSeconds));
        int status = 0;
        // Only a missing status is absorbed here: status stays 0 and classify() returns Failed
        // with 0. Other exceptions go on to the outer handler.
        try {
            status = co_await reply.status();
        } catch (const AnthropicError &) {
            // A response without an HTTP status.
        }
        QByteArray body;
        for (;;) {
            const std::optional<QByteArray> chunk = co_await reply.next();
            if (!chunk)
                break;
            // Reading goes on past the limit and drops the excess, so a transfer that breaks later
            // still reads as no connection. With 3000 bytes held, a 2000-byte chunk adds 1096.
            if (body.size() < bodyLimit)
                body += chunk->first(std::min(chunk->size(), bodyLimit - body.size()));
        }
        co_return classify(status, body, model);
    } catch (...) {
        co_return Result::noConnection();
    }
}

} // namespace kolu::CloudKeyCheck
