#pragma once

#include "App/HistoryRecords.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>

namespace kolu {

class AppModel;
class HistoryStore;
class TranscriptModel;

// The history window's side of the store: the saved conversations, newest
// first, the window's selection and the transcript of what it shows. It
// follows the store (every write it sees re-reads the list) and the
// application model (the live conversation and its streaming turns). It
// changes the store only by deleting. Main thread only.
//
// Ids cross to the views as upper-case UUID text; an empty text is no
// conversation.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The selected conversation's id; may name one that is no longer stored.
    Q_PROPERTY(QString selectedID READ selectedID WRITE setSelectedID NOTIFY selectedIDChanged)
    // The selection is the application's current conversation.
    Q_PROPERTY(bool selectionIsLive READ selectionIsLive NOTIFY selectionStateChanged)
    // The selected conversation is stored, not live, and has a turn to carry on from.
    Q_PROPERTY(bool canContinueSelected READ canContinueSelected NOTIFY selectionStateChanged)
    // What the detail shows: the live turns or the stored ones of the selection.
    Q_PROPERTY(QObject *transcript READ transcriptObject CONSTANT)
    // What happened to the saved history when it was opened; empty when all is well.
    Q_PROPERTY(QString storeProblem READ storeProblem CONSTANT)

public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        TitleRole,
        CreatedAtRole,
        CreatedTextRole, // relativeText of createdAt against the clock
        IsLiveRole,
        CanContinueRole, // not live, and a resume point exists
    };

    using Clock = std::function<QDateTime()>;

    // clock gives "now" for the relative dates; the system's UTC time when empty.
    HistoryListModel(HistoryStore &store, AppModel &model, QObject *parent = nullptr, Clock clock = {});
    ~HistoryListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(m_conversations.size()); }
    [[nodiscard]] const QList<StoredConversation> &conversations() const { return m_conversations; }
    [[nodiscard]] QString selectedID() const;
    void setSelectedID(const QString &id);
    [[nodiscard]] bool selectionIsLive() const;
    [[nodiscard]] bool canContinueSelected() const;
    [[nodiscard]] TranscriptModel &transcript() { return *m_transcript; }
    [[nodiscard]] QObject *transcriptObject() const;
    [[nodiscard]] QString storeProblem() const;

    // The window's line for a store that kept an unusable file aside at `kept`.
    [[nodiscard]] static QString keptAsideLine(const QString &kept);
    // The notice for the same, shown once when KOLU starts.
    [[nodiscard]] static QString keptAsideNotice(const QString &kept);
    // The window's line for a store that saves nothing beyond this run.
    [[nodiscard]] static QString notSavedLine();

    // Re-reads the store. An unreadable store keeps the list as it was.
    Q_INVOKABLE void refresh();
    // The window opened: with nothing selected, selects the newest conversation.
    Q_INVOKABLE void selectInitial();
    // Whether the row's conversation can be continued now.
    Q_INVOKABLE bool canContinue(const QString &id) const;
    // Continues a stored conversation in the application model and selects
    // it. False (and nothing changes) when it has nothing to continue from.
    Q_INVOKABLE bool resume(const QString &id);
    // Deletes one conversation; the live one is ended first, so none of its
    // turns is stored again afterwards. When the store refuses, the row stays
    // listed, the failure is logged and the result is false; a selection on
    // it moves to the newest other conversation all the same.
    Q_INVOKABLE bool deleteConversation(const QString &id);
    // Ends the live conversation and deletes every stored one, all or
    // nothing; the selection is cleared either way. False when the store refused.
    Q_INVOKABLE bool clearAll();
    // The relative dates moved on: tells the views to read them again.
    Q_INVOKABLE void refreshTimes();

    // "just now", "5 minutes ago", "yesterday", ... for the time since then.
    [[nodiscard]] static QString relativeText(const QDateTime &then, const QDateTime &now);
    [[nodiscard]] static QString idText(const QUuid &id);

signals:
    void countChanged();
    void selectedIDChanged();
    void selectionStateChanged();

private:
    [[nodiscard]] const StoredConversation *find(const QUuid &id) const;
    [[nodiscard]] bool isLive(const QUuid &id) const;
    // Not live, and with a point a new question can continue from.
    [[nodiscard]] bool canContinue(const StoredConversation *conversation) const;
    void select(const QUuid &id);
    void followPipeline();
    void updateTranscript();
    void liveChanged();

    HistoryStore &m_store;
    QPointer<AppModel> m_model;
    Clock m_clock;
    TranscriptModel *m_transcript;
    QList<StoredConversation> m_conversations;
    QUuid m_selected;
    QMetaObject::Connection m_pipelineTurns;
};

} // namespace kolu
