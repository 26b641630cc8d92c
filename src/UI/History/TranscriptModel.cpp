/*
 * Feeds the transcript view from a list of entries and tells it when to scroll to the end.
 * setEntries either edits the shown rows through syncRowsByKey or resets the model, and both ways
 * finish changing m_entries before countChanged goes out. What a row shows is worked out from its
 * entry on each read, and replay applies the same isReplayable test as the role behind the button.
 */
#include "UI/History/TranscriptModel.h"

#include "UI/Components/ShellCall.h"

#include <QMetaObject>

#include <algorithm>

namespace kolu {

namespace {

// Text wins over status: a failed or streaming entry with some answer shows that text. An empty
// answer that is done or interrupted still counts as markdown.
QString answerShown(const TranscriptEntry &entry)
{
    if (entry.answer.isEmpty() && entry.status == TranscriptEntry::Status::Failed)
        return QStringLiteral("failure");
    if (entry.answer.isEmpty() && entry.status == TranscriptEntry::Status::Streaming)
        return QStringLiteral("dots");
    return QStringLiteral("markdown");
}

bool isReplayable(const TranscriptEntry &entry)
{
    // An empty script is still a drawn answer.
    return entry.status != TranscriptEntry::Status::Streaming && entry.visualScript.has_value();
}

} // namespace

TranscriptModel::TranscriptModel(QObject *parent)
    : RowSyncModel(parent)
{
}

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TranscriptEntry &entry = m_entries.at(index.row());
    switch (role) {
    case QuestionRole:
        return entry.question;
    case AnswerRole:
        return entry.answer;
    case AnswerShownRole:
        return answerShown(entry);
    case StoppedRole:
        return entry.status == TranscriptEntry::Status::Interrupted;
    case ReplayableRole:
        return isReplayable(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {{QuestionRole, "question"}, {AnswerRole, "answer"},        {AnswerShownRole, "answerShown"},
            {StoppedRole, "stopped"},   {ReplayableRole, "replayable"}};
}

void TranscriptModel::setEntries(const QUuid &conversation, const QList<TranscriptEntry> &entries)
{
    // Both values are copied before the sync, which edits m_entries in place and would leave
    // nothing to compare with.
    const std::optional<QString> lastBefore = lastAnswer();
    const qsizetype before = m_entries.size();

    // Turns of the same conversation come and go in place, wherever they
    // stand; another conversation (or turns in another order) opens at its top.
    if (conversation != m_conversation
        || !syncRowsByKey(m_entries, entries, [](const TranscriptEntry &e) { return e.id; })) {
        // Another conversation gets here without trying the sync. A refused sync has changed no
        // row, so m_entries still holds the old list until the reset replaces it.
        beginResetModel();
        m_conversation = conversation;
        m_entries = entries;
        endResetModel();
        if (m_entries.size() != before)
            emit countChanged();
        // Leaves before followRequested, so a reset does not send the view to the end.
        return;
    }
    const bool countChangedNow = m_entries.size() != before;
    if (countChangedNow)
        emit countChanged();
    // An answer growing from "Hel" to "Hello" asks with false, an added turn with true. If one
    // turn leaves as another arrives, the count is equal and the last answer alone decides.
    if (countChangedNow || lastAnswer() != lastBefore)
        emit followRequested(countChangedNow);
}

void TranscriptModel::setShell(QObject *shell)
{
    if (shell == m_shell)
        return;
    // Held in a QPointer, which turns null when the shell is destroyed; replay tests for that.
    m_shell = shell;
    emit shellChanged();
}

std::optional<QString> TranscriptModel::lastAnswer() const
{
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.last().answer;
}

bool TranscriptModel::replay(int row)
{
    // The range test must stand before at(), since the row comes from the caller. Passing
    // isReplayable also means visualScript has a value to dereference below.
    if (row < 0 || row >= count() || !isReplayable(m_entries.at(row)))
        return false;
    const TranscriptEntry &entry = m_entries.at(row);
    if (!m_shell) {
        qCWarning(lcViews, "No app shell to replay a drawn answer");
        return false;
    }
    // Looked up by name at run time: the result is false when the shell has no invokable
    // showReplay taking two strings.
    return QMetaObject::invokeMethod(m_shell, "showReplay", Q_ARG(QString, *entry.visualScript),
                                     Q_ARG(QString, entry.question));
}

} // namespace kolu
