#pragma once

#include "Cloud/HttpRequest.h"
#include "Cloud/ReplyActivity.h"

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;
class QNetworkReply;

namespace kolu {

// One streamed exchange of a cloud client, awaited on the session's thread.
// Redirects are never followed, since they would carry the credential header
// wherever they point; the transfer is aborted once `token` stops; every wait
// for the server is bounded by the idle limit. Meant to live in the frame of
// the coroutine that awaits it.
class CloudReply {
public:
    CloudReply(QNetworkAccessManager &session, HttpRequest request, std::stop_token token,
               std::chrono::milliseconds idle);
    ~CloudReply();
    CloudReply(const CloudReply &) = delete;
    CloudReply &operator=(const CloudReply &) = delete;

    // The HTTP status once the response head is in. Throws CancellationError,
    // NetworkError for a failed transfer (an idle stall as its time-out), or
    // AnthropicError unexpectedResponse for a response without a status.
    QCoro::Task<int> status();
    // The next body bytes; none once the body has ended, also the body of an
    // error status. Throws like status().
    QCoro::Task<std::optional<QByteArray>> next();
    // The start of a rejected response's body (CloudFailureLog::readBody).
    QCoro::Task<QByteArray> rejectedBody();

    [[nodiscard]] QNetworkReply &reply() const { return *m_reply; }

    // How long a rejected response's body may take to arrive.
    static constexpr std::chrono::milliseconds rejectedBodyTimeout{2000};

private:
    struct Release {
        void operator()(QNetworkReply *reply) const;
    };

    // After a wait for the server: throws the idle time-out when nothing
    // came, or CancellationError.
    void afterWait(bool active);
    [[nodiscard]] std::optional<int> statusNow() const;
    [[nodiscard]] bool isStatusError() const;
    [[noreturn]] void throwTransferError() const;

    std::unique_ptr<QNetworkReply, Release> m_reply;
    std::unique_ptr<ReplyActivity> m_activity;
    std::stop_token m_token;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_abortOnStop;
    std::chrono::milliseconds m_idle;
};

} // namespace kolu
