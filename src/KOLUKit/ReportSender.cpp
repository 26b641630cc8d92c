#include "KOLUKit/ReportSender.h"

#include "Concurrency/EventLoop.h"
#include "KOLUKit/KOLUServer.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <coroutine>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcReports, "kolu.reports")

// Waits until the reply object is gone: it deletes itself once finished, and
// the session deletes it when the session goes first.
struct ReplyGone {
    QPointer<QNetworkReply> reply;

    bool await_ready() const { return reply.isNull(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Resumed from the loop, never inside the reply's destructor.
        QObject::connect(reply, &QObject::destroyed, [handle] { postToCurrentThread([handle] { handle.resume(); }); });
    }
    void await_resume() const {}
};

} // namespace

ReportSender::ReportSender(QNetworkAccessManager *session, PilotReport report, TokenProvider token)
    : m_session(session), m_report(std::move(report)), m_token(std::move(token))
{
}

QNetworkReply *ReportSender::turn(const Turn &turn, const QUuid &conversation, AnswerMode mode) const
{
    return send(m_session, m_report.turn(turn, conversation, mode, m_token ? m_token() : std::nullopt));
}

QNetworkReply *ReportSender::event(const QString &kind, const QString &message,
                                   const QMap<QString, QString> &detail) const
{
    return send(m_session, m_report.event(kind, message, detail, m_token ? m_token() : std::nullopt));
}

QNetworkReply *ReportSender::problem(const QString &where, const QString &message) const
{
    return event(QStringLiteral("error"), message, {{QStringLiteral("where"), where}});
}

std::optional<HttpRequest> ReportSender::signOutRequest(const QUrl &logout, const QString &token)
{
    return PilotReport::authorizedPost(logout, token, signOutTimeout);
}

QCoro::Task<> ReportSender::signOut(QPointer<QNetworkAccessManager> session, QUrl logout, QString token)
{
    ReplyGone gone{send(session, signOutRequest(logout, token))};
    co_await gone;
}

QNetworkReply *ReportSender::send(QNetworkAccessManager *session, const std::optional<HttpRequest> &request)
{
    if (!request || !session)
        return nullptr;
    // Every report carries the session token: a redirect must not take it to another address.
    QNetworkRequest sent = request->request;
    sent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = session->sendCustomRequest(sent, request->method, request->body);
    // The URL names the endpoint only; the token travels in a header and is never logged.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (reply->error() != QNetworkReply::NoError && !status.isValid())
            qCDebug(lcReports).noquote() << "report to" << reply->url().path() << "failed:" << reply->errorString();
        else
            qCDebug(lcReports).noquote() << "report to" << reply->url().path() << "answered" << status.toInt();
        reply->deleteLater();
    });
    return reply;
}

} // namespace kolu
