#include "UI/History/TranscriptEntry.h"

#include "Pipeline/Turn.h"

namespace kolu {

TranscriptEntry::Status TranscriptEntry::statusOfOutcome(const QString &outcome)
{
    if (outcome == QLatin1String("interrupted"))
        return Status::Interrupted;
    if (outcome == QLatin1String("failed"))
        return Status::Failed;
    return Status::Done;
}

TranscriptEntry TranscriptEntry::stored(const QUuid &id, const QString &user, const QString &assistant,
                                        const QString &outcome, const std::optional<QString> &visualScript)
{
    return {id, user, assistant, statusOfOutcome(outcome), visualScript};
}

TranscriptEntry TranscriptEntry::live(const Turn &turn)
{
    Status status = Status::Done;
    if (std::holds_alternative<Turn::Streaming>(turn.status))
        status = Status::Streaming;
    else if (std::holds_alternative<Turn::Interrupted>(turn.status))
        status = Status::Interrupted;
    else if (std::holds_alternative<Turn::Failed>(turn.status) || turn.failure)
        status = Status::Failed; // a spoken failure, once said, shows as the failure it is stored as
    // Once said, a failure's sentence is not shown as the answer, as in the stored history.
    return {turn.id(), turn.user, status == Status::Failed ? turn.answered() : turn.assistant, status,
            turn.visualScript};
}

} // namespace kolu
