#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace kolu {

class Turn;

// One question and its answer as the transcript shows it, made from a
// stored turn or from a turn of the live conversation.
struct TranscriptEntry {
    enum class Status { Streaming, Done, Interrupted, Failed };

    QUuid id;
    QString question;
    QString answer; // as far as it has been written; may be empty
    Status status = Status::Done;
    std::optional<QString> visualScript; // a drawn answer's stroke script

    // A stored turn's outcome: exactly "interrupted" or "failed", anything
    // else (letter case counts) is done. Never streaming.
    [[nodiscard]] static Status statusOfOutcome(const QString &outcome);
    // The stored turn's fields.
    [[nodiscard]] static TranscriptEntry stored(const QUuid &id, const QString &user, const QString &assistant,
                                                const QString &outcome, const std::optional<QString> &visualScript);
    // A turn of the running pipeline; a failure's text is not carried.
    [[nodiscard]] static TranscriptEntry live(const Turn &turn);

    bool operator==(const TranscriptEntry &) const = default;
};

} // namespace kolu
