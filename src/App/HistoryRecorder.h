#pragma once

#include "App/HistoryRecords.h"
#include "Pipeline/ResumePoint.h"
#include "Pipeline/Turn.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace kolu {

class HistoryStore;

// Writes finished turns into the history and reads resume points from it. A
// small value over a store that outlives it; the turn-completed hook is the
// only writer of records.
class HistoryRecorder {
public:
    using Clock = std::function<QDateTime()>;

    // clock gives "now"; the system's UTC time when empty.
    explicit HistoryRecorder(HistoryStore &store, Clock clock = {});

    // Stores one finished turn in the conversation, creating the conversation
    // with its first turn. Failures are logged, never thrown.
    void record(const QUuid &conversationID, const Turn &turn) const;

    // The resume point of the newest conversation other than excluded; absent
    // when that one has nothing to carry (older ones are not searched) or the
    // history cannot be read.
    [[nodiscard]] std::optional<ResumePoint> latestResumePoint(const QUuid &excluded) const;

    // Deletes every conversation and turn. Throws HistoryError.
    void clearAll() const;

    // The resume point of one stored conversation.
    [[nodiscard]] static std::optional<ResumePoint> resumePoint(const StoredConversation &conversation);

    // A conversation's title from its first question: the first non-empty
    // line, cut to 57 characters and "..." when longer than 60.
    [[nodiscard]] static QString title(const QString &question);

    // "interrupted", "failed", or "done" for every other status.
    [[nodiscard]] static QString outcome(const Turn::Status &status);

private:
    HistoryStore *m_store;
    Clock m_clock;
};

} // namespace kolu
