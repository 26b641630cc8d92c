#pragma once

#include "UI/History/RowSyncModel.h"
#include "UI/History/TranscriptEntry.h"

#include <QList>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kolu {

// The entries of one conversation, oldest first, for the transcript. A new
// list of the same conversation (an answer that grew, a turn that ended, a
// turn added or taken away anywhere) updates the rows in place; another
// conversation (or its turns in another order) replaces the rows with a
// model reset, which the view shows from the top.
class TranscriptModel : public RowSyncModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The app shell, whose showReplay(script, question) the replay button calls.
    Q_PROPERTY(QObject *shell READ shell WRITE setShell NOTIFY shellChanged)

public:
    enum Role {
        QuestionRole = Qt::UserRole + 1,
        AnswerRole,
        AnswerShownRole, // "failure" (the failure sentence), "dots" (waiting) or "markdown"
        StoppedRole,     // the "Stopped" note shows
        ReplayableRole,  // the replay button shows
    };

    explicit TranscriptModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(m_entries.size()); }
    [[nodiscard]] const QList<TranscriptEntry> &entries() const { return m_entries; }
    // The entries of `conversation` (null for none) as they stand now.
    void setEntries(const QUuid &conversation, const QList<TranscriptEntry> &entries);

    [[nodiscard]] QObject *shell() const { return m_shell; }
    void setShell(QObject *shell);

    // The last entry's answer; absent without entries.
    [[nodiscard]] std::optional<QString> lastAnswer() const;

    // Replays the drawn answer of the row in the replay window. False when
    // the row shows no replay button or there is no shell to ask.
    Q_INVOKABLE bool replay(int row);

signals:
    void countChanged();
    void shellChanged();
    // The same conversation moved on: entries came or went (`animated`), or
    // the last answer changed (a new last entry, or its answer grew). The
    // view then shows the end of the column.
    void followRequested(bool animated);

private:
    QUuid m_conversation;
    QList<TranscriptEntry> m_entries;
    QPointer<QObject> m_shell;
};

} // namespace kolu
