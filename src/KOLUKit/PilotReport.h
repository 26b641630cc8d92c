#pragma once

#include "Cloud/HttpRequest.h"
#include "KOLUKit/AnswerModes.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

namespace kolu {

class Turn;

// Builds the backend's reports as ready requests: one per finished turn for
// "v1/turns", one per event ("launch", "error") for "v1/events". It never
// sends anything. Pure: safe on any thread.
struct PilotReport {
    QUrl server;        // the backend's base address
    QString appVersion; // the application's version text
    QString osVersion;  // the system's version text

    static constexpr std::chrono::milliseconds timeout{20'000};

    // Nothing without a token that may go into a header (absent, empty, or
    // not visible ASCII): no request is ever built without a credential.
    [[nodiscard]] std::optional<HttpRequest> turn(const Turn &turn, const QUuid &conversation, AnswerMode mode,
                                                  const std::optional<QString> &token) const;
    [[nodiscard]] std::optional<HttpRequest> event(const QString &kind, const QString &message,
                                                   const QMap<QString, QString> &detail,
                                                   const std::optional<QString> &token) const;

    // A POST to the backend with the token in its header, keeping no cookies
    // and caching nothing; nothing when the token may not go into a header.
    [[nodiscard]] static std::optional<HttpRequest> authorizedPost(const QUrl &url, const QString &token,
                                                                   std::chrono::milliseconds timeout,
                                                                   QByteArray body = {});

    // The turn's "status": "streaming", "done", "interrupted", or "failed: "
    // with the failure text; a done turn that carries a failure text counts
    // as failed.
    [[nodiscard]] static QString status(const Turn &turn);

    bool operator==(const PilotReport &) const = default;
};

} // namespace kolu
