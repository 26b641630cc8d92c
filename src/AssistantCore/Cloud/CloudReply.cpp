/*
 * Runs one HTTP exchange as awaitable steps: the constructor sends the request, status() waits for
 * the response head, and next() hands out the body until it returns an empty optional. Both wait
 * on the shared ReplyActivity and pass the outcome to afterWait(), which turns silence into a
 * time-out and a stop into cancellation. Bytes and errors are read from the reply itself, on the
 * thread that constructed the object.
 */
#include "Cloud/CloudReply.h"

#include "Base/NetworkError.h"
#include "Cloud/AnthropicError.h"
#include "Cloud/CloudFailureLog.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace kolu {

// Aborting can emit the reply's signals, and this may itself run inside one of them, so the
// deletion is left to the event loop.
void CloudReply::Release::operator()(QNetworkReply *reply) const
{
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

CloudReply::CloudReply(QNetworkAccessManager &session, HttpRequest request, std::stop_token token,
                       std::chrono::milliseconds idle)
    : m_token(std::move(token))
    , m_idle(idle)
{
    request.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply.reset(session.sendCustomRequest(request.request, request.method, request.body));
    m_activity = std::make_unique<ReplyActivity>(m_reply.get());
    // The token may stop on any thread; the reply is touched only on its own.
    QThread *const thread = QThread::currentThread();
    // The posted call can run after the reply is gone, so it holds a QPointer and tests it on the
    // reply's own thread.
    const QPointer<QNetworkReply> guarded(m_reply.get());
    m_abortOnStop = std::make_unique<std::stop_callback<std::function<void()>>>(m_token, [guarded, thread] {
        postToThread(thread, [guarded] {
            if (guarded)
                guarded->abort();
        });
    });
}

CloudReply::~CloudReply()
{
    // Before the reply goes, so that a late stop cannot post for it.
    m_abortOnStop.reset();
    // It was given the raw reply pointer, so it goes before m_reply, whose release may still abort
    // the transfer.
    m_activity.reset();
}

void CloudReply::afterWait(bool active)
{
    if (!active) {
        m_reply->abort();
        throw NetworkError(QNetworkReply::TimeoutError, u"no data for "_s + QString::number(m_idle.count()) + u" ms"_s);
    }
    checkCancelled(m_token);
}

bool CloudReply::isStatusError() const
{
    // Qt reports an error status as an error of the reply too; the body of
    // such a response still arrived whole.
    const std::optional<int> status = statusNow();
    if (!status || *status < 400)
        return false;
    // A 404 reported as ContentNotFoundError passes, and its body ends normally. A 404 with
    // RemoteHostClosedError does not, so a body cut off on the way is thrown as a failed transfer.
    const int code = m_reply->error();
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
           || code == QNetworkReply::ProtocolInvalidOperationError
           || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

void CloudReply::throwTransferError() const
{
    // Checked after the stop token: an abort this side did not ask for is
    // Qt's transfer time-out, which is the idle time-out.
    const QNetworkReply::NetworkError code = m_reply->error();
    if (code == QNetworkReply::OperationCanceledError)
        throw NetworkError(QNetworkReply::TimeoutError, m_reply->errorString());
    throw NetworkError(code, m_reply->errorString());
}

std::optional<int> CloudReply::statusNow() const
{
    const QVariant value = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
}

QCoro::Task<int> CloudReply::status()
{
    std::optional<int> status = statusNow();
    while (!status && !m_reply->isFinished()) {
        afterWait(co_await m_activity->next(m_idle));
        status = statusNow();
    }
    // A stop may have aborted the reply before the loop was entered, leaving it finished without a
    // status. Without this check throwTransferError() would report that abort as a time-out.
    checkCancelled(m_token);
    if (!status) {
        if (m_reply->error() != QNetworkReply::NoError)
            throwTransferError();
        throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);
    }
    co_return *status;
}

QCoro::Task<std::optional<QByteArray>> CloudReply::next()
{
    for (;;) {
        checkCancelled(m_token);
        // Buffered bytes are handed out before a transfer error is looked at; the error is thrown
        // by a call that finds nothing left to read.
        QByteArray chunk = m_reply->readAll();
        if (!chunk.isEmpty())
            co_return chunk;
        if (m_reply->isFinished() && m_reply->bytesAvailable() == 0) {
            if (m_reply->error() != QNetworkReply::NoError && !isStatusError())
                throwTransferError();
            co_return std::nullopt;
        }
        afterWait(co_await m_activity->next(m_idle));
    }
}

QCoro::Task<QByteArray> CloudReply::rejectedBody()
{
    QByteArray body = co_await CloudFailureLog::readBody(m_reply.get(), rejectedBodyTimeout);
    co_return body;
}

} // namespace kolu
