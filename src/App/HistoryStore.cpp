#include "App/HistoryStore.h"

#include "App/AppLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>

namespace kolu {
namespace {

// A second writer (another KOLU started by mistake) gets this long before its
// write fails; the history is written on the main thread, so it stays short.
constexpr int busyTimeoutMs = 1000;

// SQLite's primary result codes that mean the file itself is damaged.
constexpr int sqliteCorrupt = 11;
constexpr int sqliteNotADatabase = 26;

// A failed statement, and whether it shows the file cannot be this
// history: damaged, newer, or of other tables.
class SqlFailure : public HistoryError {
public:
    explicit SqlFailure(const QSqlError &error)
        : HistoryError(error.text().trimmed()), refused(isDamage(error))
    {
    }
    SqlFailure(QString description, bool refused) : HistoryError(std::move(description)), refused(refused) {}

    bool refused = false;

private:
    static bool isDamage(const QSqlError &error)
    {
        bool ok = false;
        const int code = error.nativeErrorCode().toInt(&ok) & 0xff; // drop the extended part
        return ok && (code == sqliteCorrupt || code == sqliteNotADatabase);
    }
};

// Runs one statement with its values bound, never spliced into the text.
QSqlQuery run(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw SqlFailure(query.lastError());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw SqlFailure(query.lastError());
    return query;
}

// Qt binds a null QString as SQL NULL; stored texts are never NULL.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QVariant idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

QVariant timeValue(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(qint64(0));
}

QDateTime readTime(const QVariant &value)
{
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

QUuid readId(const QVariant &value)
{
    return QUuid::fromString(value.toString());
}

const QString conversationColumns = QStringLiteral("id, createdAt, title");
const QString turnColumns =
    QStringLiteral("conversation, id, user, assistant, createdAt, outcome, visualScript");

StoredConversation readConversation(const QSqlQuery &query)
{
    return StoredConversation{readId(query.value(0)), query.value(2).toString(), readTime(query.value(1)), {}};
}

StoredTurn readTurn(const QSqlQuery &query)
{
    StoredTurn turn;
    turn.id = readId(query.value(1));
    turn.user = query.value(2).toString();
    turn.assistant = query.value(3).toString();
    turn.createdAt = readTime(query.value(4));
    turn.outcome = query.value(5).toString();
    if (!query.value(6).isNull())
        turn.visualScript = query.value(6).toString();
    return turn;
}

int userVersion(const QSqlDatabase &db)
{
    QSqlQuery query = run(db, QStringLiteral("PRAGMA user_version"));
    return query.next() ? query.value(0).toInt() : 0;
}

// Reads every page, so damage shows now and not in the middle of a save.
void checkIntact(const QSqlDatabase &db)
{
    QSqlQuery query = run(db, QStringLiteral("PRAGMA quick_check"));
    const QString verdict = query.next() ? query.value(0).toString() : QString();
    if (verdict != QStringLiteral("ok")) {
        QString summary = verdict.simplified();
        if (summary.size() > 200)
            summary = summary.first(200) + QStringLiteral("...");
        throw SqlFailure(QStringLiteral("the file is damaged: %1").arg(summary), true);
    }
}

// Moves a damaged file and its SQLite companions to a new sibling name so
// that nothing ever writes over it; returns where it went.
QString keepAside(const QString &path)
{
    const QString base =
        path + QStringLiteral(".broken-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal")); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target))
        return {};
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, target + suffix);
    }
    return target;
}

// Runs work as one transaction: committed whole, or rolled back whole.
template <typename Work>
void transact(QSqlDatabase &db, Work &&work)
{
    if (!db.isOpen())
        throw HistoryError(QStringLiteral("the history database is not open"));
    if (!db.transaction())
        throw SqlFailure(db.lastError());
    try {
        work();
        if (!db.commit())
            throw SqlFailure(db.lastError());
    } catch (...) {
        db.rollback();
        throw;
    }
}

void migrate(QSqlDatabase &db, const QList<HistorySchemaStep> &steps)
{
    const int from = userVersion(db);
    for (const HistorySchemaStep &step : steps) {
        if (step.version <= from)
            continue;
        transact(db, [&] {
            for (const QString &statement : step.statements)
                run(db, statement);
            // PRAGMA takes no bound values; the number is our own constant.
            run(db, QStringLiteral("PRAGMA user_version = %1").arg(step.version));
        });
    }
}

// Every table, index and trigger of the file, as SQLite keeps them.
QStringList layout(const QSqlDatabase &db)
{
    QStringList entries;
    QSqlQuery query = run(db, QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master"));
    while (query.next())
        entries.append(QStringList{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                                   query.value(3).toString().simplified()}
                           .join(QChar(0x1f)));
    entries.sort();
    return entries;
}

// The layout the steps up to `version` build in a new database.
QStringList expectedLayout(const QList<HistorySchemaStep> &steps, int version)
{
    static std::atomic<quint64> scratchCount{0};
    const QString name = QStringLiteral("kolu.history.layout.%1").arg(scratchCount.fetch_add(1));
    QStringList entries;
    {
        QSqlDatabase scratch = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        scratch.setDatabaseName(QStringLiteral(":memory:"));
        if (!scratch.open())
            throw SqlFailure(scratch.lastError());
        for (const HistorySchemaStep &step : steps)
            if (step.version <= version)
                for (const QString &statement : step.statements)
                    run(scratch, statement);
        entries = layout(scratch);
        scratch.close();
    }
    QSqlDatabase::removeDatabase(name);
    return entries;
}

void configureConnection(const QSqlDatabase &db)
{
    run(db, QStringLiteral("PRAGMA foreign_keys = ON"));
}

std::atomic<quint64> connectionCount{0};

} // namespace

HistoryStore::HistoryStore()
    : m_connection(QStringLiteral("kolu.history.%1").arg(connectionCount.fetch_add(1)))
{
}

HistoryStore::~HistoryStore()
{
    close();
}

const QList<HistorySchemaStep> &HistoryStore::schemaSteps()
{
    static const QList<HistorySchemaStep> steps{
        {1,
         {QStringLiteral("CREATE TABLE StoredConversation ("
                         " id TEXT NOT NULL PRIMARY KEY,"
                         " createdAt INTEGER NOT NULL,"
                         " title TEXT NOT NULL)"),
          QStringLiteral("CREATE TABLE StoredTurn ("
                         " id TEXT NOT NULL,"
                         " conversation TEXT REFERENCES StoredConversation (id) ON DELETE CASCADE,"
                         " user TEXT NOT NULL,"
                         " assistant TEXT NOT NULL,"
                         " createdAt INTEGER NOT NULL,"
                         " outcome TEXT NOT NULL,"
                         " visualScript TEXT)"),
          QStringLiteral("CREATE INDEX StoredTurnByConversation ON StoredTurn (conversation)"),
          QStringLiteral("CREATE INDEX StoredConversationByTime ON StoredConversation (createdAt)")}},
    };
    return steps;
}

int HistoryStore::schemaVersion()
{
    return schemaSteps().last().version;
}

QString HistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/KOLU/history.sqlite");
}

std::unique_ptr<HistoryStore> HistoryStore::open(const QString &path)
{
    return open(path, schemaSteps());
}

std::unique_ptr<HistoryStore> HistoryStore::open(const QString &path, const QList<HistorySchemaStep> &steps)
{
    std::unique_ptr<HistoryStore> store(new HistoryStore);
    try {
        store->openFile(path, steps);
        return store;
    } catch (const Error &error) {
        qCCritical(lcHistory, "History could not be opened, so this session is not saved: %s",
                   qUtf8Printable(error.description()));
    }
    const std::optional<QString> kept = store->m_keptAside;
    store.reset();
    std::unique_ptr<HistoryStore> memory = openInMemory();
    memory->m_keptAside = kept;
    return memory;
}

std::unique_ptr<HistoryStore> HistoryStore::openInMemory()
{
    std::unique_ptr<HistoryStore> store(new HistoryStore);
    try {
        store->openMemory();
    } catch (const Error &error) {
        // Every later operation fails and is logged; the app runs on.
        qCCritical(lcHistory, "History could not be kept even in memory: %s", qUtf8Printable(error.description()));
        store->close();
    }
    return store;
}

void HistoryStore::openFile(const QString &path, const QList<HistorySchemaStep> &steps)
{
    if (path.isEmpty())
        throw HistoryError(QStringLiteral("no history file was given"));
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw HistoryError(QStringLiteral("could not create the folder %1").arg(info.absolutePath()));
    if (info.exists() && !info.isFile())
        throw HistoryError(QStringLiteral("%1 is not a file").arg(path));

    try {
        openChecked(path, steps);
    } catch (const SqlFailure &failure) {
        if (!failure.refused)
            throw;
        // The file stays whole under another name and the history goes on in a new one.
        close();
        const QString kept = keepAside(path);
        if (kept.isEmpty())
            throw HistoryError(QStringLiteral("%1 (the file could not be moved aside and stays as it is)")
                                   .arg(failure.description()));
        qCWarning(lcHistory, "History was set aside: %s (the file was kept as %s); a new history file is started",
                  qUtf8Printable(failure.description()), qUtf8Printable(kept));
        m_keptAside = kept;
        openChecked(path, steps);
    }
}

void HistoryStore::openChecked(const QString &path, const QList<HistorySchemaStep> &steps)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_db.isValid())
        throw HistoryError(QStringLiteral("Qt SQL has no SQLite driver"));
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!m_db.open())
        throw SqlFailure(m_db.lastError());

    // Nothing is written before the file has been read whole and its version
    // and tables accepted: a damaged file, one from a newer KOLU or one that
    // is not a history at all stays as it is.
    checkIntact(m_db);
    const int version = userVersion(m_db);
    const int known = steps.isEmpty() ? 0 : steps.last().version;
    if (version > known)
        throw SqlFailure(QStringLiteral("the file has layout version %1, newer than the %2 this KOLU knows")
                             .arg(version)
                             .arg(known),
                         true);
    if (layout(m_db) != expectedLayout(steps, version))
        throw SqlFailure(QStringLiteral("the file's tables are not those of layout version %1").arg(version), true);

    // A write-ahead log keeps every committed turn when the process dies mid-save.
    QSqlQuery mode = run(m_db, QStringLiteral("PRAGMA journal_mode = WAL"));
    if (!mode.next() || mode.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0)
        qCWarning(lcHistory, "History keeps its rollback journal: the file system refused a write-ahead log");
    mode = QSqlQuery();
    configureConnection(m_db);
    migrate(m_db, steps);
    m_persistent = true;
}

void HistoryStore::openMemory()
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_db.isValid())
        throw HistoryError(QStringLiteral("Qt SQL has no SQLite driver"));
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    if (!m_db.open())
        throw SqlFailure(m_db.lastError());
    configureConnection(m_db);
    migrate(m_db, schemaSteps());
    m_persistent = false;
}

void HistoryStore::close()
{
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    // Dropping the name lets Qt free the connection; our handle is gone first.
    QSqlDatabase::removeDatabase(m_connection);
}

void HistoryStore::addTurn(const QUuid &conversationID, const QString &title, const QDateTime &createdAt,
                           const StoredTurn &turn)
{
    if (m_pending.size() >= maxPendingTurns) {
        qCWarning(lcHistory, "History has %d unsaved turns; the oldest is given up", int(m_pending.size()));
        m_pending.removeFirst();
    }
    m_pending.append({conversationID, title, createdAt, turn});
    // Oldest first, each in its own transaction, so one turn that cannot be
    // stored holds back no other; what fails waits for the next save.
    QList<PendingTurn> failed;
    std::exception_ptr newTurnFailure;
    bool stored = false;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const PendingTurn &next = m_pending.at(i);
        try {
            transact(m_db, [&] {
                // One row per id even when an earlier lookup failed; the first turn's title stays.
                run(m_db,
                    QStringLiteral("INSERT INTO StoredConversation (id, createdAt, title) VALUES (?, ?, ?)"
                                   " ON CONFLICT (id) DO NOTHING"),
                    {idText(next.conversationID), timeValue(next.createdAt), text(next.title)});
                run(m_db,
                    QStringLiteral("INSERT INTO StoredTurn (%1) VALUES (?, ?, ?, ?, ?, ?, ?)").arg(turnColumns),
                    {idText(next.conversationID), idText(next.turn.id), text(next.turn.user),
                     text(next.turn.assistant), timeValue(next.turn.createdAt), text(next.turn.outcome),
                     next.turn.visualScript ? text(*next.turn.visualScript)
                                            : QVariant(QMetaType::fromType<QString>())});
            });
            stored = true;
        } catch (const Error &) {
            failed.append(next);
            if (i == m_pending.size() - 1)
                newTurnFailure = std::current_exception();
        }
    }
    m_pending = std::move(failed);
    if (stored)
        notifyChanged();
    if (newTurnFailure)
        std::rethrow_exception(newTurnFailure);
}

void HistoryStore::deleteConversation(const QUuid &conversationID)
{
    // Turns are deleted by hand too, so a connection without foreign keys
    // cannot leave them behind.
    transact(m_db, [&] {
        run(m_db, QStringLiteral("DELETE FROM StoredTurn WHERE conversation = ?"), {idText(conversationID)});
        run(m_db, QStringLiteral("DELETE FROM StoredConversation WHERE id = ?"), {idText(conversationID)});
    });
    // A deleted conversation is not brought back by a save that was waiting.
    m_pending.removeIf([&](const PendingTurn &p) { return p.conversationID == conversationID; });
    notifyChanged();
}

void HistoryStore::clearAll()
{
    transact(m_db, [&] {
        run(m_db, QStringLiteral("DELETE FROM StoredTurn"));
        run(m_db, QStringLiteral("DELETE FROM StoredConversation"));
    });
    m_pending.clear();
    notifyChanged();
}

void HistoryStore::observe(std::function<void()> changed)
{
    m_observers.append(std::move(changed));
}

void HistoryStore::notifyChanged() const
{
    // A copy: an observer may add another.
    const auto observers = m_observers;
    for (const auto &changed : observers)
        changed();
}

QList<StoredConversation> HistoryStore::conversations() const
{
    if (!m_db.isOpen())
        throw HistoryError(QStringLiteral("the history database is not open"));
    QList<StoredConversation> result;
    QHash<QString, qsizetype> indexByID;
    QSqlQuery conversations =
        run(m_db, QStringLiteral("SELECT %1 FROM StoredConversation ORDER BY createdAt DESC, rowid DESC")
                      .arg(conversationColumns));
    while (conversations.next()) {
        indexByID.insert(conversations.value(0).toString(), result.size());
        result.append(readConversation(conversations));
    }
    QSqlQuery turns = run(
        m_db,
        QStringLiteral("SELECT %1 FROM StoredTurn WHERE conversation IS NOT NULL ORDER BY rowid").arg(turnColumns));
    while (turns.next()) {
        const auto owner = indexByID.constFind(turns.value(0).toString());
        if (owner != indexByID.constEnd())
            result[*owner].turns.append(readTurn(turns));
    }
    return result;
}

std::optional<StoredConversation> HistoryStore::conversation(const QUuid &conversationID) const
{
    return load(idText(conversationID));
}

std::optional<StoredConversation> HistoryStore::newestConversation(const QUuid &excluded) const
{
    if (!m_db.isOpen())
        throw HistoryError(QStringLiteral("the history database is not open"));
    QSqlQuery query = run(m_db,
                          QStringLiteral("SELECT id FROM StoredConversation WHERE id <> ?"
                                         " ORDER BY createdAt DESC, rowid DESC LIMIT 1"),
                          {idText(excluded)});
    if (!query.next())
        return std::nullopt;
    // By the stored text, so an id that does not read as a UUID is still found.
    return load(query.value(0));
}

std::optional<StoredConversation> HistoryStore::load(const QVariant &storedID) const
{
    if (!m_db.isOpen())
        throw HistoryError(QStringLiteral("the history database is not open"));
    QSqlQuery query = run(
        m_db, QStringLiteral("SELECT %1 FROM StoredConversation WHERE id = ?").arg(conversationColumns), {storedID});
    if (!query.next())
        return std::nullopt;
    StoredConversation found = readConversation(query);
    QSqlQuery turns =
        run(m_db, QStringLiteral("SELECT %1 FROM StoredTurn WHERE conversation = ? ORDER BY rowid").arg(turnColumns),
            {storedID});
    while (turns.next())
        found.turns.append(readTurn(turns));
    return found;
}

} // namespace kolu
