#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kolu {

// One stored question and its answer.
struct StoredTurn {
    QUuid id;          // the pipeline turn's id; not unique, a turn recorded twice is stored twice
    QString user;      // the question
    QString assistant; // the answer as it stood when the turn ended
    QDateTime createdAt;
    QString outcome; // "done", "interrupted" or "failed"
    std::optional<QString> visualScript; // the stroke script of a drawn answer

    bool operator==(const StoredTurn &) const = default;
};

// One stored conversation with its turns.
struct StoredConversation {
    QUuid id;
    QString title; // made once from the first recorded question, never updated
    QDateTime createdAt;
    QList<StoredTurn> turns; // in the order the store returned them

    // turns oldest first; turns with equal times keep their stored order.
    [[nodiscard]] QList<StoredTurn> orderedTurns() const;

    bool operator==(const StoredConversation &) const = default;
};

namespace HistoryOutcome {
inline constexpr auto done = "done";
inline constexpr auto interrupted = "interrupted";
inline constexpr auto failed = "failed";
} // namespace HistoryOutcome

} // namespace kolu
