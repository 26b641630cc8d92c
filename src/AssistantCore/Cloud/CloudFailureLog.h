#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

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

// "code=… status=… type=… message=…" from a JSON error object, otherwise
// the body's first 300 bytes as text; cut to 300 characters.
[[nodiscard]] QString summary(const QByteArray &body);

} // namespace CloudFailureLog
} // namespace kolu
