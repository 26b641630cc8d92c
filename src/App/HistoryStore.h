#pragma once

#include "App/HistoryRecords.h"
#include "Base/Error.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace kolu {

// A history database operation that failed; its description names the cause.
class HistoryError : public Error {
public:
    using Error::Error;
};

// One step of the database layout: the statements that bring a database from
// the version before it to `version` (kept in PRAGMA user_version).
struct HistorySchemaStep {
    int version = 0;
    QStringList statements;
};

// The conversation history in SQLite. Every write is one transaction that is
// rolled back whole when any of it fails, so a failure never leaves half
// a change behind nor blocks the writes after it.
//
// Lives on the thread that opened it: Qt's database connections are per
// thread, and each store has its own named connection.
class HistoryStore {
public:
    // Opens the database file at path (creating its folder), brings its layout
    // up to date and returns it. When that fails, logs one line and returns an
    // in-memory store whose contents end with it. A file that cannot be this
    // history (damaged, from a newer KOLU, or holding other tables) is moved
    // aside whole, unchanged, to a "<name>.broken-<time>" sibling and a new
    // file is started at path; keptAside() then names the copy. Never fails.
    [[nodiscard]] static std::unique_ptr<HistoryStore> open(const QString &path);
    // The same with other layout steps, for checking upgrades.
    [[nodiscard]] static std::unique_ptr<HistoryStore> open(const QString &path,
                                                            const QList<HistorySchemaStep> &steps);
    // A store that keeps nothing beyond its own life.
    [[nodiscard]] static std::unique_ptr<HistoryStore> openInMemory();

    // $XDG_DATA_HOME/KOLU/history.sqlite.
    [[nodiscard]] static QString defaultPath();
    // The layout steps of this version of KOLU, oldest first.
    [[nodiscard]] static const QList<HistorySchemaStep> &schemaSteps();
    // The layout version this code writes: the last step's.
    [[nodiscard]] static int schemaVersion();

    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // False for the in-memory fallback.
    [[nodiscard]] bool isPersistent() const { return m_persistent; }
    // Where open() kept the file it could not use; absent when it kept none.
    [[nodiscard]] const std::optional<QString> &keptAside() const { return m_keptAside; }

    // Stores turn in the conversation conversationID; the conversation is
    // created with title and createdAt when it does not exist yet, and an
    // existing one is never changed. Throws HistoryError; the turn then stays
    // pending and every later call tries it again, before its own turn.
    // Turns still pending from earlier calls fail silently.
    static constexpr qsizetype maxPendingTurns = 200;
    void addTurn(const QUuid &conversationID, const QString &title, const QDateTime &createdAt,
                 const StoredTurn &turn);
    // Deletes one conversation and its turns. Throws HistoryError.
    void deleteConversation(const QUuid &conversationID);
    // Deletes every conversation and every turn, also turns that lost their
    // conversation. Throws HistoryError.
    void clearAll();

    // Calls `changed` after every write that went through: a turn stored, a
    // conversation deleted, the history cleared. On the store's thread,
    // after the write is committed.
    void observe(std::function<void()> changed);

    // Every conversation with its turns, newest first. Throws HistoryError.
    [[nodiscard]] QList<StoredConversation> conversations() const;
    // One conversation, absent when it is not stored. Throws HistoryError.
    [[nodiscard]] std::optional<StoredConversation> conversation(const QUuid &conversationID) const;
    // The newest conversation other than excluded. Throws HistoryError.
    [[nodiscard]] std::optional<StoredConversation> newestConversation(const QUuid &excluded) const;

private:
    HistoryStore();
    void openFile(const QString &path, const QList<HistorySchemaStep> &steps);
    void openChecked(const QString &path, const QList<HistorySchemaStep> &steps);
    void openMemory();
    void close();
    [[nodiscard]] std::optional<StoredConversation> load(const QVariant &storedID) const;
    void notifyChanged() const;

    QString m_connection;
    QSqlDatabase m_db;
    bool m_persistent = false;
    std::optional<QString> m_keptAside;
    struct PendingTurn {
        QUuid conversationID;
        QString title;
        QDateTime createdAt;
        StoredTurn turn;
    };
    QList<PendingTurn> m_pending; // not yet stored, oldest first
    QList<std::function<void()>> m_observers;
};

} // namespace kolu
