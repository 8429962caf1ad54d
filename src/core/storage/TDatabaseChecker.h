#pragma once
// The schema upgrade of the Nerio database.

#include "storage/TableDefinitions.h"

#include <QString>
#include <QStringList>

#include <functional>

class NerioConnection;

// Brings the Nerio database to the column set the program needs. Every statement that fails (mostly
// because its change is already in place) is ignored, so the whole list simply runs at every start.
class TDatabaseChecker
{
public:
    static constexpr int CommandTimeoutSecs = 60;
    // How long a schema change waits for a lock before it gives up (it is tried again at the next start): readers
    // of a busy table must not queue behind it for the statement time-out.
    static constexpr int LockTimeoutMs = 5000;

    // The statements as the suite's SQL Server expects them, in order.
    static QStringList sqlServerStatements();
    // The statement as it goes to SQL Server: run only when its column, table, key, constraint or index is
    // missing, so a start on an up-to-date database takes no schema lock and meets no error.
    static QString guarded(const QString &statement);
    // The same list for the embedded database: same changes, SQLite syntax.
    static QStringList sqliteStatements();

    explicit TDatabaseChecker(NerioConnection &connection);

    // Shows each statement while it runs (the fifth status-bar panel).
    void setStatementDisplay(std::function<void(const QString &)> show) { m_show = std::move(show); }
    // A line for the log book when a change the program relies on could not be made (an index).
    void setLog(std::function<void(const QString &)> log) { m_log = std::move(log); }
    // The index a statement creates, empty for any other statement.
    static QString indexName(const QString &statement);

    void datenbankcheck();
    void dbbefehl(const QString &tempsql);

    // Creates the staging and suite tables that an embedded database lacks, with the lookup indexes.
    void createMissingEmbeddedTables();

    static const QString CompletedText; // "Datenbankcheck vollstaendig OK"

private:
    NerioConnection &m_connection;
    std::function<void(const QString &)> m_show;
    std::function<void(const QString &)> m_log;
    bool m_online = false; // the edition builds indexes online
};
