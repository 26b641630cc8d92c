#include "Cloud/AnthropicClient.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/AnthropicRequest.h"
#include "Cloud/AnthropicStreamDecoder.h"
#include "Cloud/CloudFailureLog.h"
#include "Cloud/CredentialGuard.h"
#include "Base/NetworkError.h"
#include "Cloud/ReplyActivity.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"
#include "Keychain/TokenStore.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <climits>
#include <cmath>
#include <ctime>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcCloud, "kolu.cloud")

using Continuation = AsyncStream<InferenceEvent>::Continuation;

struct Dependencies {
    std::shared_ptr<TokenStore> keys;
    std::shared_ptr<QNetworkAccessManager> session;
    QUrl endpoint;
    std::shared_ptr<InferenceMetrics> metrics;
};

// Request timings run on the clock that keeps counting while the computer
// sleeps, so a suspended laptop does not shorten a latency.
qint64 bootTimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 millisecondsSince(qint64 startNs)
{
    return (bootTimeNs() - startNs) / 1'000'000;
}

std::chrono::milliseconds idleLimit(double seconds)
{
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms >= 1.0))
        return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(ms >= double(INT_MAX) ? INT_MAX : qint64(ms));
}

// Aborts a reply that is still running and lets Qt delete it.
struct ReplyRelease {
    void operator()(QNetworkReply *reply) const
    {
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};

// The address without anything that could identify the user, for a log line.
QString loggableAddress(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toDisplayString();
}

// The token store may block on D-Bus, so it is asked on a worker of its own
// pool: a question must not wait behind synthesis in the global pool.
QThreadPool &credentialPool()
{
    static QThreadPool pool;
    [[maybe_unused]] static const bool sized = (pool.setMaxThreadCount(2), true);
    return pool;
}

QCoro::Task<std::optional<QString>> readCredential(std::shared_ptr<TokenStore> keys)
{
    auto read = [keys]() -> std::optional<QString> {
        try {
            return keys ? keys->token() : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    };
    QFuture<std::optional<QString>> future = QtConcurrent::run(&credentialPool(), std::move(read));
    std::optional<QString> credential = co_await future;
    co_return credential;
}

// Call after the stop token was checked: a reply this request did not abort
// itself was cancelled by Qt's transfer time-out, which is the idle time-out.
[[noreturn]] void throwTransferError(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError code = reply.error();
    if (code == QNetworkReply::OperationCanceledError)
        throw NetworkError(QNetworkReply::TimeoutError, reply.errorString());
    throw NetworkError(code, reply.errorString());
}

void deliver(const Dependencies &deps, const InferenceRecord &record)
{
    if (deps.metrics)
        deps.metrics->record(record);
}

AnthropicError kindOf(const std::exception_ptr &mapped)
{
    try {
        std::rethrow_exception(mapped);
    } catch (const AnthropicError &error) {
        return error;
    } catch (...) {
    }
    return AnthropicError::Kind::UnexpectedResponse;
}

QCoro::Task<> run(Dependencies deps, InferenceRequest request, Continuation out)
{
    const std::stop_token token = out.stopToken();
    try {
        request.validate();
    } catch (const InferenceError &) {
        out.fail(std::current_exception());
        co_return;
    }
    if (!CredentialGuard::mayReceiveCredential(deps.endpoint)) {
        qCWarning(lcCloud).noquote() << "refused to send the credential to" << loggableAddress(deps.endpoint)
                                     << "- it only travels over https";
        out.fail(InferenceError::invalidConfiguration(u"the endpoint must use https"_s));
        co_return;
    }

    const CloudChoice choice = request.configuration.choice.validated();
    InferenceRecord record;
    record.purpose = request.purpose;
    record.requestedModel = choice.model;

    const std::optional<QString> credential = co_await readCredential(deps.keys);
    if (token.stop_requested()) {
        record.outcome = u"cancelled"_s;
        deliver(deps, record);
        out.finish();
        co_return;
    }
    if (!credential || !CredentialGuard::isSendable(*credential)) {
        if (credential && !credential->isEmpty())
            qCWarning(lcCloud) << "the stored credential holds characters a header cannot carry; treating it as missing";
        record.outcome = u"noKey"_s;
        deliver(deps, record);
        out.fail(InferenceFailure(AnthropicError::Kind::NoKey, InferenceResponse()));
        co_return;
    }

    const qint64 startNs = bootTimeNs();
    AnthropicStreamDecoder decoder(choice.model);
    std::optional<QString> requestID;
    std::optional<int> status;
    std::optional<qint64> firstByteMs;
    std::exception_ptr failure;

    const auto finishRecord = [&](QString outcome) {
        record.outcome = std::move(outcome);
        record.requestID = requestID;
        record.servedModel = decoder.servedModel;
        record.status = status;
        record.latencyMs = millisecondsSince(startNs);
        record.firstByteMs = firstByteMs;
        record.usage = decoder.usage;
        record.stopReason = decoder.stopReason;
        deliver(deps, record);
    };

    try {
        HttpRequest http = AnthropicRequest::make(deps.endpoint, *credential, choice, request.system,
                                                  request.messages, request.configuration.maxTokens,
                                                  request.configuration.idleTimeout);
        // A redirect would carry the credential header wherever it points.
        http.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!deps.session)
            throw NetworkError(QNetworkReply::UnknownNetworkError, u"the network session is gone"_s);

        const std::unique_ptr<QNetworkReply, ReplyRelease> reply(
            deps.session->sendCustomRequest(http.request, http.method, http.body));
        ReplyActivity activity(reply.get());
        // The token may stop on any thread; the reply is touched only on its own.
        QThread *const thread = QThread::currentThread();
        const QPointer<QNetworkReply> guarded(reply.get());
        const std::stop_callback abortOnStop(token, [guarded, thread] {
            postToThread(thread, [guarded] {
                if (guarded)
                    guarded->abort();
            });
        });

        const std::chrono::milliseconds idle = idleLimit(request.configuration.idleTimeout);
        const auto waitForData = [&]() -> QCoro::Task<> {
            if (!co_await activity.next(idle)) {
                reply->abort();
                throw NetworkError(QNetworkReply::TimeoutError,
                                   u"no data for "_s + QString::number(idle.count()) + u" ms"_s);
            }
            checkCancelled(token);
        };

        const auto statusOf = [&]() -> std::optional<int> {
            const QVariant value = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            return value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
        };
        std::optional<int> httpStatus = statusOf();
        while (!httpStatus && !reply->isFinished()) {
            co_await waitForData();
            httpStatus = statusOf();
        }
        checkCancelled(token);
        if (!httpStatus) {
            if (reply->error() != QNetworkReply::NoError)
                throwTransferError(*reply);
            throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);
        }
        if (reply->hasRawHeader("request-id"))
            requestID = QString::fromLatin1(reply->rawHeader("request-id"));

        if (*httpStatus < 200 || *httpStatus > 299) {
            status = httpStatus;
            const QByteArray body = co_await CloudFailureLog::readBody(reply.get(), AnthropicClient::rejectedBodyTimeout);
            CloudFailureLog::record(u"anthropic"_s, choice.model, *status, body);
            throw AnthropicError::fromStatus(*status);
        }

        std::optional<InferenceProgress> lastProgress;
        const auto reportProgress = [&] {
            if (!request.onProgress)
                return;
            const InferenceProgress now{decoder.usage, decoder.servedModel, decoder.usedFallback};
            if (lastProgress == now)
                return;
            lastProgress = now;
            request.onProgress(now);
        };

        for (;;) {
            const QByteArray chunk = reply->readAll();
            for (const char byte : chunk) {
                const bool first = !firstByteMs;
                if (first)
                    firstByteMs = millisecondsSince(startNs);
                std::optional<QString> piece;
                const std::optional<ServerSentEvent> event = decoder.parser.feed(byte);
                if (event)
                    piece = decoder.handle(*event);
                // Progress only moves with an event; the first byte reports the start.
                if (first || event)
                    reportProgress();
                if (piece)
                    out.yield(InferenceEvent::text(*piece));
            }
            checkCancelled(token);
            if (reply->isFinished() && reply->bytesAvailable() == 0)
                break;
            co_await waitForData();
        }
        checkCancelled(token);
        if (reply->error() != QNetworkReply::NoError)
            throwTransferError(*reply);
        decoder.finish();

        finishRecord(u"complete"_s);
        out.yield(InferenceEvent::completed(decoder.response(requestID)));
        out.finish();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (token.stop_requested() || isCancellation(failure)) {
        finishRecord(u"cancelled"_s);
        out.finish();
        co_return;
    }
    const AnthropicError kind = kindOf(AnthropicError::mapping(failure));
    finishRecord(kind.logKind());
    out.fail(InferenceFailure(kind, status, decoder.streamErrorType, decoder.response(requestID)));
}

// Ends the stream whatever happens inside, so that no consumer waits forever.
QCoro::Task<> runGuarded(Dependencies deps, InferenceRequest request, Continuation out)
{
    try {
        co_await run(std::move(deps), std::move(request), out);
    } catch (...) {
        qCWarning(lcCloud).noquote() << "a cloud request failed unexpectedly:" << describe(std::current_exception());
        out.fail(InferenceFailure(AnthropicError::Kind::UnexpectedResponse, InferenceResponse()));
    }
    out.finish();
}

} // namespace

AnthropicClient::AnthropicClient(std::shared_ptr<TokenStore> keys, std::shared_ptr<QNetworkAccessManager> session,
                                 QUrl endpoint, std::shared_ptr<InferenceMetrics> metrics)
    : m_keys(std::move(keys))
    , m_session(std::move(session))
    , m_endpoint(std::move(endpoint))
    , m_metrics(std::move(metrics))
{
}

AsyncStream<InferenceEvent> AnthropicClient::stream(InferenceRequest request) const
{
    auto [events, out] = AsyncStream<InferenceEvent>::create();
    Dependencies deps{m_keys, m_session, m_endpoint, m_metrics};
    // Replies belong to the session's thread, and so does the request.
    QThread *thread = m_session ? m_session->thread() : QThread::currentThread();
    postToThread(thread, [deps, request = std::move(request), out = out]() mutable {
        runGuarded(std::move(deps), std::move(request), out);
    });
    return std::move(events);
}

} // namespace kolu
