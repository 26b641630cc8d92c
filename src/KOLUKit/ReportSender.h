#pragma once

#include "Cloud/HttpRequest.h"
#include "KOLUKit/AnswerModes.h"
#include "KOLUKit/PilotReport.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kolu {

class Turn;

// Sends the backend's reports and the remote sign-out fire-and-forget:
// answers and network errors are logged, never retried and never reach the
// caller. Each report reads the session token at the moment it is built, so
// a signed-out account sends nothing. Use on the session's thread.
class ReportSender {
public:
    // The session token now, or nothing when signed out.
    using TokenProvider = std::function<std::optional<QString>()>;

    static constexpr std::chrono::milliseconds signOutTimeout{60'000};

    // The session must outlive the sender's requests or delete them with itself.
    ReportSender(QNetworkAccessManager *session, PilotReport report, TokenProvider token);

    [[nodiscard]] const PilotReport &report() const { return m_report; }

    // Each returns the reply it started (owned by the session, gone once it
    // has finished), or null when nothing was sent.
    QNetworkReply *turn(const Turn &turn, const QUuid &conversation, AnswerMode mode) const;
    QNetworkReply *event(const QString &kind, const QString &message, const QMap<QString, QString> &detail) const;
    // An "error" event whose detail holds the single key "where".
    QNetworkReply *problem(const QString &where, const QString &message) const;

    // POST to `logout` without a body; nothing for a token that may not go
    // into a header.
    [[nodiscard]] static std::optional<HttpRequest> signOutRequest(const QUrl &logout, const QString &token);
    // Tells the backend that the token signs out. Returns when the backend
    // answered or the request gave up; never throws.
    [[nodiscard]] static QCoro::Task<> signOut(QPointer<QNetworkAccessManager> session, QUrl logout, QString token);

    // Starts the request and forgets it; null for no request or no session.
    static QNetworkReply *send(QNetworkAccessManager *session, const std::optional<HttpRequest> &request);

private:
    QPointer<QNetworkAccessManager> m_session;
    PilotReport m_report;
    TokenProvider m_token;
};

} // namespace kolu
