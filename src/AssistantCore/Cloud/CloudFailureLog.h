#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkReply;

namespace kolu {

// The latest cloud request that a provider rejected with an HTTP error,
// process-wide, with its error body condensed to one line. Safe from any
// thread.
namespace CloudFailureLog {

struct Failure {
    QString provider; // "anthropic" for the messages client
    QString model;
    int status = 0;
    QString summary; // at most 300 characters
    QDateTime date;  // UTC

    bool operator==(const Failure &) const = default;
};

// Replaces the latest failure and logs it in "kolu.cloud". Never fails.
void record(const QString &provider, const QString &model, int status, const QByteArray &body);

// The latest failure when it was recorded at or after `since`.
[[nodiscard]] std::optional<Failure> latest(const QDateTime &since);

// The most of a rejected response's body that readBody() takes.
inline constexpr qsizetype bodyLimit = 16 * 1024;

// Reads at most bodyLimit bytes of the reply's body within `timeout`: the
// bytes up to the end of the body or up to a read error, or no bytes at all
// when the time runs out first, so a server that holds the connection open
// cannot delay the failure. Never fails; the reply must outlive the call.
[[nodiscard]] QCoro::Task<QByteArray> readBody(QNetworkReply *reply, std::chrono::milliseconds timeout);

// "code=… status=… type=… message=…" from a JSON error object, otherwise
// the body's first 300 bytes as text; cut to 300 characters.
[[nodiscard]] QString summary(const QByteArray &body);

} // namespace CloudFailureLog
} // namespace kolu
