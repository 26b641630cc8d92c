/*
 * Mirrors the stored conversations as flat list rows and fills a transcript for the selected one.
 * A store write calls refresh(), which replaces the rows and rebuilds the transcript; a changed
 * selection, a new live conversation or a streaming turn rebuilds it without reading the store.
 * The selection is held as an id, not a row, so it survives resets. Store notifications arrive
 * synchronously, inside the deleting call, so code after such a call may already see new rows and
 * must hold no pointer into the old ones.
 */
#include "App/HistoryListModel.h"

#include "App/AppLogging.h"
#include "App/HistoryRecorder.h"
#include "App/HistoryStore.h"
#include "KOLUKit/AppModel.h"
#include "UI/History/TranscriptModel.h"

#include <QDir>
#include <QFileInfo>

namespace kolu {

namespace {

// Malformed text gives a null id too, so callers treat it like empty text: setSelectedID() clears
// the selection and deleteConversation() returns false.
QUuid parseID(const QString &text)
{
    return text.isEmpty() ? QUuid() : QUuid::fromString(text);
}

// Goes through orderedTurns() because the store returns turns in insertion order, not by time.
QList<TranscriptEntry> storedEntries(const StoredConversation &conversation)
{
    QList<TranscriptEntry> entries;
    for (const StoredTurn &turn : conversation.orderedTurns())
        entries.append(TranscriptEntry::stored(turn.id, turn.user, turn.assistant, turn.outcome, turn.visualScript));
    return entries;
}

// The plural only adds an s, so 3 and "hour" give "3 hours ago"; a unit must form its plural that
// way.
QString countedAgo(qint64 n, const char *unit)
{
    return n == 1 ? QStringLiteral("1 %1 ago").arg(QLatin1String(unit))
                  : QStringLiteral("%1 %2s ago").arg(n).arg(QLatin1String(unit));
}

} // namespace

HistoryListModel::HistoryListModel(HistoryStore &store, AppModel &model, QObject *parent, Clock clock)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_model(&model)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_transcript(new TranscriptModel(this))
{
    QPointer<HistoryListModel> self(this);
    // The store outlives no window but may outlive this list: the guard keeps
    // a late write from reaching a list that is gone.
    m_store.observe([self] {
        if (self)
            self->refresh();
    });
    connect(&model, &AppModel::conversationIDChanged, this, &HistoryListModel::liveChanged);
    connect(&model, &AppModel::pipelineChanged, this, [this] {
        followPipeline();
        updateTranscript();
    });
    // A pipeline that already exists announces no change, so it is attached here by hand.
    followPipeline();
    refresh();
}

HistoryListModel::~HistoryListModel() = default;

QString HistoryListModel::keptAsideLine(const QString &kept)
{
    return QStringLiteral("Your earlier history could not be read. KOLU kept it unchanged as %1 and saves new "
                          "conversations in a new file.")
        .arg(QDir::toNativeSeparators(kept));
}

QString HistoryListModel::keptAsideNotice(const QString &kept)
{
    return QStringLiteral("Your history could not be read; KOLU kept it as %1.").arg(QFileInfo(kept).fileName());
}

QString HistoryListModel::notSavedLine()
{
    return QStringLiteral("History could not be opened, so this session is not saved.");
}

QString HistoryListModel::storeProblem() const
{
    // Tested first because both can hold: when a file was set aside and its replacement failed to
    // open, the in-memory store still carries the kept name, and keptAsideLine() would promise
    // saving that does not happen.
    if (!m_store.isPersistent())
        return notSavedLine();
    if (const std::optional<QString> &kept = m_store.keptAside())
        return keptAsideLine(*kept);
    return {};
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    // Also rejects rows past the end, so at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StoredConversation &conversation = m_conversations.at(index.row());
    switch (role) {
    case IDRole:
        return idText(conversation.id);
    case TitleRole:
        return conversation.title;
    case CreatedAtRole:
        return conversation.createdAt;
    case CreatedTextRole:
        // Computed at the moment of reading; the text a view shows ages until refreshTimes() asks
        // for another read.
        return relativeText(conversation.createdAt, m_clock());
    case IsLiveRole:
        return isLive(conversation.id);
    case CanContinueRole:
        return canContinue(&conversation);
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{IDRole, "id"},           {TitleRole, "title"},   {CreatedAtRole, "createdAt"},
            {CreatedTextRole, "createdText"}, {IsLiveRole, "isLive"}, {CanContinueRole, "canContinue"}};
}

QString HistoryListModel::selectedID() const
{
    return m_selected.isNull() ? QString() : idText(m_selected);
}

void HistoryListModel::setSelectedID(const QString &id)
{
    select(parseID(id));
}

bool HistoryListModel::selectionIsLive() const
{
    return !m_selected.isNull() && isLive(m_selected);
}

bool HistoryListModel::canContinueSelected() const
{
    return canContinue(find(m_selected));
}

QObject *HistoryListModel::transcriptObject() const
{
    return m_transcript;
}

void HistoryListModel::refresh()
{
    // Read into a local first, so a throw leaves the rows and the transcript untouched.
    QList<StoredConversation> conversations;
    try {
        conversations = m_store.conversations();
    } catch (const Error &error) {
        qCWarning(lcHistory, "Could not read the history: %s", qUtf8Printable(error.description()));
        return;
    }
    // A reset makes views rebuild, so an unchanged list skips it. The comparison covers the turns
    // too: one added turn resets the model although the count stays the same.
    if (conversations != m_conversations) {
        const int before = count();
        beginResetModel();
        m_conversations = std::move(conversations);
        endResetModel();
        if (count() != before)
            emit countChanged();
    }
    // Sent even when the selected id stays the same: a newly stored turn can give that
    // conversation its first resume point.
    emit selectionStateChanged();
    updateTranscript();
}

void HistoryListModel::selectInitial()
{
    if (m_selected.isNull() && !m_conversations.isEmpty())
        select(m_conversations.first().id);
}

bool HistoryListModel::canContinue(const QString &id) const
{
    return canContinue(find(parseID(id)));
}

bool HistoryListModel::canContinue(const StoredConversation *conversation) const
{
    return conversation && !isLive(conversation->id) && HistoryRecorder::resumePoint(*conversation).has_value();
}

bool HistoryListModel::resume(const QString &id)
{
    const StoredConversation *conversation = find(parseID(id));
    if (!conversation)
        return false;
    // The id is copied and the point computed before the model is called, because a store write
    // during that call would run refresh() and leave the pointer dangling.
    const QUuid conversationID = conversation->id;
    const std::optional<ResumePoint> point = HistoryRecorder::resumePoint(*conversation);
    if (!point)
        return false;
    // Without a pipeline the model does nothing; the selection moves all the same.
    if (m_model)
        m_model->resume(*point);
    select(conversationID);
    return true;
}

bool HistoryListModel::deleteConversation(const QString &id)
{
    const QUuid conversationID = parseID(id);
    if (conversationID.isNull())
        return false;
    // The live conversation hands its last turns to the store before it goes.
    if (m_model && isLive(conversationID))
        m_model->newConversation();
    bool deleted = true;
    try {
        m_store.deleteConversation(conversationID);
    } catch (const Error &error) {
        qCCritical(lcHistory, "Could not delete a conversation: %s", qUtf8Printable(error.description()));
        deleted = false;
    }
    // The user asked for it to go: the selection moves on even when the
    // store kept the record.
    if (m_selected == conversationID) {
        QUuid next;
        // After a successful delete the list has normally been refreshed already; after a failed
        // one the row is still there, so the loop must pass over it. With A, B, C newest first and
        // B deleted, A is selected; with no other row, next stays null and the selection is
        // cleared.
        for (const StoredConversation &conversation : std::as_const(m_conversations)) {
            if (conversation.id != conversationID) {
                next = conversation.id;
                break;
            }
        }
        select(next);
    }
    return deleted;
}

bool HistoryListModel::clearAll()
{
    // Ended before the wipe, so turns it still hands over are deleted with the rest instead of
    // landing in the emptied history.
    if (m_model)
        m_model->newConversation();
    bool cleared = true;
    try {
        HistoryRecorder(m_store).clearAll();
    } catch (const Error &error) {
        qCCritical(lcHistory, "Could not clear History: %s", qUtf8Printable(error.description()));
        cleared = false;
    }
    select(QUuid());
    return cleared;
}

void HistoryListModel::refreshTimes()
{
    // An empty list has no valid first or last index to report.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {CreatedTextRole});
}

// Each division drops the remainder, so units count completed spans: 119 minutes is "1 hour ago",
// 13 days "1 week ago", 364 days "12 months ago". "yesterday" means 24 to 47 full hours, not the
// calendar day. A time ahead of now gives negative seconds and reads "just now".
QString HistoryListModel::relativeText(const QDateTime &then, const QDateTime &now)
{
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return countedAgo(minutes, "minute");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return countedAgo(hours, "hour");
    const qint64 days = hours / 24;
    if (days == 1)
        return QStringLiteral("yesterday");
    if (days < 7)
        return countedAgo(days, "day");
    if (days < 30)
        return countedAgo(days / 7, "week");
    if (days < 365)
        return countedAgo(days / 30, "month");
    return countedAgo(days / 365, "year");
}

QString HistoryListModel::idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The pointer refers into m_conversations and is valid only until the next refresh() replaces the
// list.
const StoredConversation *HistoryListModel::find(const QUuid &id) const
{
    if (id.isNull())
        return nullptr;
    for (const StoredConversation &conversation : m_conversations) {
        if (conversation.id == id)
            return &conversation;
    }
    return nullptr;
}

// The null test keeps an empty selection from matching a model whose own id is null; once the
// model is destroyed, nothing is live.
bool HistoryListModel::isLive(const QUuid &id) const
{
    return m_model && !id.isNull() && id == m_model->conversationID();
}

void HistoryListModel::select(const QUuid &id)
{
    if (id == m_selected)
        return;
    // Set before the signals, so listeners that read back see the new selection. The id is not
    // checked against the list: one neither live nor stored gives an empty transcript.
    m_selected = id;
    emit selectedIDChanged();
    emit selectionStateChanged();
    updateTranscript();
}

void HistoryListModel::followPipeline()
{
    // Dropped first, so neither the previous pipeline nor a repeated call leaves an extra
    // connection behind.
    disconnect(m_pipelineTurns);
    if (m_model && m_model->pipelineObject())
        m_pipelineTurns = connect(m_model->pipelineObject(), &ConversationPipeline::turnsChanged, this, [this] {
            // Checked when the signal arrives, since the selection can change while the connection
            // lasts.
            if (selectionIsLive())
                updateTranscript();
        });
}

void HistoryListModel::updateTranscript()
{
    QList<TranscriptEntry> entries;
    // Live turns come from the pipeline, which also holds the one still streaming; without a
    // pipeline the live transcript is empty.
    if (selectionIsLive()) {
        if (m_model && m_model->pipeline()) {
            for (const Turn &turn : m_model->pipeline()->turns())
                entries.append(TranscriptEntry::live(turn));
        }
    } else if (const StoredConversation *selected = find(m_selected)) {
        entries = storedEntries(*selected);
    }
    // Live and stored turns of one conversation are different lists: the
    // key tells them apart, so switching between them starts at the top.
    const QUuid key = m_selected.isNull() ? QUuid()
                      : selectionIsLive() ? QUuid::createUuidV5(m_selected, QStringLiteral("live"))
                                          : m_selected;
    m_transcript->setEntries(key, entries);
}

void HistoryListModel::liveChanged()
{
    // The row that stopped being live is not remembered, so the whole range is announced, covering
    // it and the new one.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {IsLiveRole, CanContinueRole});
    emit selectionStateChanged();
    updateTranscript();
}

} // namespace kolu
