/*
 * Gives a test its own SQLite connection to a file, to run statements and read back single values
 * or column names. The object keeps just the connection's name and looks the connection up at each
 * call, and its destructor closes and unregisters it. SQL errors become test failures.
 */
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

namespace kolu::testing {

// A second connection to a database file, to write one by hand or look at it
// behind the store's back.
class SqlFile {
public:
    // The counter makes each name unique; adding a connection under a name in use would replace
    // the older one.
    explicit SqlFile(const QString &path) : m_name(QStringLiteral("sql-file.%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open()) << qPrintable(db.lastError().text());
    }
    ~SqlFile()
    {
        // The temporary handle is gone by the end of this statement, as removeDatabase needs;
        // false keeps the lookup from opening the connection.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    SqlFile(const SqlFile &) = delete;
    SqlFile &operator=(const SqlFile &) = delete;

    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        ASSERT_TRUE(query.prepare(sql)) << qPrintable(sql) << ": " << qPrintable(query.lastError().text());
        for (const QVariant &value : values)
            query.addBindValue(value);
        ASSERT_TRUE(query.exec()) << qPrintable(sql) << ": " << qPrintable(query.lastError().text());
    }
    // Gives the first column of the first row; a result without rows counts as a failure.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(sql) || !query.next()) {
            ADD_FAILURE() << qPrintable(sql) << ": " << qPrintable(query.lastError().text());
            return {};
        }
        return query.value(0);
    }
    [[nodiscard]] QStringList columns(const QString &table)
    {
        QStringList names;
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table)));
        while (query.next())
            names.append(query.value(0).toString());
        return names;
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

} // namespace kolu::testing
