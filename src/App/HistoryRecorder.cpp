#include "App/HistoryRecorder.h"

#include "App/AppLogging.h"
#include "App/HistoryStore.h"
#include "Text/Graphemes.h"

namespace kolu {
namespace {

constexpr qsizetype titleLength = 60;
constexpr QStringView titleEllipsis = u"...";

// A character is a line break when its first code point is one; a CR LF
// pair is one character.
bool isLineBreak(QStringView character)
{
    switch (Graphemes::first(character)) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

HistoryRecorder::HistoryRecorder(HistoryStore &store, Clock clock)
    : m_store(&store), m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
}

void HistoryRecorder::record(const QUuid &conversationID, const Turn &turn) const
{
    const QDateTime conversationTime = m_clock();
    StoredTurn stored;
    stored.id = turn.id();
    stored.user = turn.user;
    stored.assistant = turn.answered(); // what was said for a failure is no answer
    stored.createdAt = m_clock(); // read after the conversation's, so a first turn is never older
    // A turn that ended in a spoken failure is done in the pipeline, but what
    // was said was no answer: it is kept as failed.
    stored.outcome = std::holds_alternative<Turn::Done>(turn.status) && turn.failure
                         ? QString::fromLatin1(HistoryOutcome::failed)
                         : outcome(turn.status);
    stored.visualScript = turn.visualScript;
    try {
        m_store->addTurn(conversationID, title(turn.user), conversationTime, stored);
    } catch (const Error &error) {
        qCCritical(lcHistory, "Could not save a turn: %s", qUtf8Printable(error.description()));
    }
}

std::optional<ResumePoint> HistoryRecorder::latestResumePoint(const QUuid &excluded) const
{
    try {
        const std::optional<StoredConversation> newest = m_store->newestConversation(excluded);
        return newest ? resumePoint(*newest) : std::nullopt;
    } catch (const Error &) {
        // An unreadable history simply offers nothing to resume.
        return std::nullopt;
    }
}

void HistoryRecorder::clearAll() const
{
    m_store->clearAll();
}

std::optional<ResumePoint> HistoryRecorder::resumePoint(const StoredConversation &conversation)
{
    QList<ResumePoint::Saved> saved;
    for (const StoredTurn &turn : conversation.orderedTurns())
        saved.append({turn.user, turn.assistant, turn.outcome == QLatin1String(HistoryOutcome::done)});
    return ResumePoint::fromSaved(conversation.id, saved);
}

QString HistoryRecorder::title(const QString &question)
{
    // The first run of characters between line breaks that is not empty.
    QStringView line;
    qsizetype lineStart = -1;
    bool found = false;
    Graphemes::forEach(question, [&](qsizetype start, qsizetype length) {
        if (found)
            return;
        const bool lineBreak = isLineBreak(QStringView(question).mid(start, length));
        if (lineBreak && lineStart >= 0) {
            line = QStringView(question).mid(lineStart, start - lineStart);
            found = true;
        } else if (!lineBreak && lineStart < 0) {
            lineStart = start;
        }
    });
    if (!found && lineStart >= 0)
        line = QStringView(question).mid(lineStart);
    if (!found && lineStart < 0)
        return question; // empty, or line breaks only

    const QList<QStringView> characters = Graphemes::split(line);
    if (characters.size() <= titleLength)
        return line.toString();
    const QStringView &last = characters[titleLength - titleEllipsis.size() - 1];
    const qsizetype cut = last.data() + last.size() - line.data();
    return line.first(cut).toString() + titleEllipsis.toString();
}

QString HistoryRecorder::outcome(const Turn::Status &status)
{
    if (std::holds_alternative<Turn::Interrupted>(status))
        return QString::fromLatin1(HistoryOutcome::interrupted);
    if (std::holds_alternative<Turn::Failed>(status))
        return QString::fromLatin1(HistoryOutcome::failed);
    return QString::fromLatin1(HistoryOutcome::done);
}

} // namespace kolu
