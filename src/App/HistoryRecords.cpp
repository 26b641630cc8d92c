/*
 * Sorts a copy of a conversation's turns by creation time, leaving the stored list in its order.
 */
#include "App/HistoryRecords.h"

#include <algorithm>

namespace kolu {

QList<StoredTurn> StoredConversation::orderedTurns() const
{
    QList<StoredTurn> ordered = turns;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const StoredTurn &a, const StoredTurn &b) { return a.createdAt < b.createdAt; });
    return ordered;
}

} // namespace kolu
