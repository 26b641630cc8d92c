/*
 * Drops unanswered and empty turns before trimming, so they take no carried places.
 */
#include "Pipeline/ResumePoint.h"

namespace kolu {
namespace {

constexpr qsizetype carriedTurns = 50;

} // namespace

std::optional<ResumePoint> ResumePoint::fromSaved(const QUuid &conversationID, const QList<Saved> &saved)
{
    Exchanges kept;
    for (const Saved &turn : saved) {
        if (turn.answered && !turn.assistant.isEmpty())
            kept.append(Exchange{turn.user, turn.assistant});
    }
    if (kept.isEmpty())
        return std::nullopt;
    // With 60 kept, the ten oldest go; min is needed because last() must not ask for more than the
    // list holds.
    return ResumePoint(conversationID, kept.last(std::min(kept.size(), carriedTurns)));
}

} // namespace kolu
