/*
 * Sends one inference request over HTTP and turns the reply's bytes into a stream of text events.
 * stream() posts the work to the session's thread, where runGuarded wraps run and closes the
 * stream if something escapes it. run checks the request, the endpoint and the credential in that
 * order, then feeds the reply to a decoder and yields each piece of text it returns. The decoder
 * also gathers usage, model and stop reason, which the metrics record and the final response or
 * failure are built from.
 */
#include "Cloud/AnthropicClient.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/AnthropicRequest.h"
#include "Cloud/AnthropicStreamDecoder.h"
#include "Cloud/CloudFailureLog.h"
#include "Cloud/CredentialGuard.h"
#include "Base/NetworkError.h"
#include "Cloud/CloudReply.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"
#include "Keychain/TokenStore.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <ctime>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcCloud, "kolu.cloud")

using Continuation = AsyncStream<InferenceEvent>::Continuation;

// Holds what a request needs by value or shared ownership, so a running request does not depend on
// the AnthropicClient that started it.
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
    // Whole milliseconds, rounded down: 1,999,999 ns gives 1.
    return (bootTimeNs() - startNs) / 1'000'000;
}

// The address without anything that could identify the user, for a log line.
QString loggableAddress(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toDisplayString();
}

void deliver(const Dependencies &deps, const InferenceRecord &record)
{
    if (deps.metrics)
        deps.metrics->record(record);
}

// Gets the typed error back out of an exception pointer. Anything but an AnthropicError becomes
// UnexpectedResponse, so run handles cancellation before it calls this.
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

// The parameters are taken by value because the coroutine keeps its own copies across each
// co_await; references could dangle once the caller returns.
QCoro::Task<> run(Dependencies deps, InferenceRequest request, Continuation out)
{
    const std::stop_token token = out.stopToken();
    try {
        request.validate();
    } catch (const InferenceError &) {
        out.fail(std::current_exception());
        co_return;
    }
    // Comes before the credential is read, so a refused endpoint never causes a look into the
    // token store.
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

    const std::optional<QString> credential = co_await CredentialGuard::read(deps.keys);
    // The consumer may have stopped while the read was suspended. Testing this before the
    // credential records such a request as cancelled even when the key is missing too.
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

    // The clock starts after the credential read, so time spent waiting for the token store is not
    // part of the latency.
    const qint64 startNs = bootTimeNs();
    AnthropicStreamDecoder decoder(choice.model);
    std::optional<QString> requestID;
    std::optional<int> status;
    std::optional<qint64> firstByteMs;
    std::exception_ptr failure;

    // Captures by reference and so reads the decoder as it stands when called: a failed or
    // cancelled answer is recorded with the usage seen up to then. Each way out below calls it
    // once, before the stream ends.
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
        // Thrown so that it takes the same path as a real transfer failure; this code maps to
        // UnexpectedResponse, not to Offline.
        if (!deps.session)
            throw NetworkError(QNetworkReply::UnknownNetworkError, u"the network session is gone"_s);

        CloudReply reply(*deps.session, std::move(http), token, timeoutLimit(request.configuration.idleTimeout));
        const int httpStatus = co_await reply.status();
        // Read before the status is judged, so that a rejected request keeps its id in the record
        // as well.
        if (reply.reply().hasRawHeader("request-id"))
            requestID = QString::fromLatin1(reply.reply().rawHeader("request-id"));

        if (httpStatus < 200 || httpStatus > 299) {
            // Set only here, so a status in the record or the failure means the reply was outside
            // 200 to 299.
            status = httpStatus;
            const QByteArray body = co_await reply.rejectedBody();
            // Logged before the throw because the error made from the status keeps only its kind,
            // not the body.
            CloudFailureLog::record(u"anthropic"_s, choice.model, *status, body);
            throw AnthropicError::fromStatus(*status);
        }

        std::optional<InferenceProgress> lastProgress;
        const auto reportProgress = [&] {
            if (!request.onProgress)
                return;
            const InferenceProgress now{decoder.usage, decoder.servedModel, decoder.usedFallback};
            // Skips a report equal to the last one. lastProgress starts empty and equals no value,
            // so the first call gets through.
            if (lastProgress == now)
                return;
            lastProgress = now;
            request.onProgress(now);
        };

        for (;;) {
            const std::optional<QByteArray> chunk = co_await reply.next();
            if (!chunk)
                break;
            // Goes byte by byte because an event can end anywhere in a chunk, and one chunk can
            // hold several events or only part of one.
            for (const char byte : *chunk) {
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
        }
        // A stopped request must not be recorded as complete, so this comes before the decoder is
        // finished and the record is written.
        checkCancelled(token);
        decoder.finish();

        finishRecord(u"complete"_s);
        out.yield(InferenceEvent::completed(decoder.response(requestID)));
        out.finish();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // An aborted transfer can surface as a network error, so the token is asked as well as the
    // exception: a stop outranks whatever error came with it.
    if (token.stop_requested() || isCancellation(failure)) {
        finishRecord(u"cancelled"_s);
        out.finish();
        co_return;
    }
    // The failure also carries the response decoded so far, which lets the receiver account for an
    // answer that broke off.
    const AnthropicError kind = kindOf(AnthropicError::mapping(failure));
    finishRecord(kind.logKind());
    out.fail(InferenceFailure(kind, status, decoder.streamErrorType, decoder.response(requestID)));
}

// Ends the stream whatever happens inside, so that no consumer waits forever.
QCoro::Task<> runGuarded(Dependencies deps, InferenceRequest request, Continuation out)
{
    try {
        // out is passed as a copy because it is still needed here after run has returned.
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
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its handle.
        runGuarded(std::move(deps), std::move(request), out);
    });
    return std::move(events);
}

} // namespace kolu
