#pragma once

#include "Pipeline/Exchange.h"

#include <QUuid>

#include <optional>

namespace kolu {

// An earlier conversation to continue: its id and the answered exchanges that
// are carried into the prompts of the new one.
struct ResumePoint {
    // One stored turn as the history store hands it over.
    struct Saved {
        QString user;
        QString assistant;
        bool answered = false; // the stored outcome was "done"
    };

    QUuid conversationID;
    Exchanges recentTurns; // oldest first

    ResumePoint(QUuid conversationID, Exchanges recentTurns)
        : conversationID(conversationID), recentTurns(std::move(recentTurns)) {}

    // The last 50 answered exchanges with a non-empty answer, in conversation
    // order; absent when there is none.
    [[nodiscard]] static std::optional<ResumePoint> fromSaved(const QUuid &conversationID,
                                                              const QList<Saved> &saved);
};

} // namespace kolu
