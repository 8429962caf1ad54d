#pragma once
// SQL Server through the ODBC API.

#include "storage/SqlConnection.h"

#include <set>

class OdbcStatement;

// SQL Server through the ODBC API (unixODBC with FreeTDS or Microsoft's driver; the Windows driver
// manager alike). Texts go as wide characters (NVARCHAR, all of Unicode), long values in pieces
// (data-at-execution, SQLGetData), statements as default result sets (no server cursor), each with
// the statement time-out. SQL Server answers one statement at a time on a connection: a statement
// that starts while another still has rows to give reads those rows into memory first.
class OdbcConnection : public SqlConnection
{
public:
    OdbcConnection(const QString &connectionString, int loginTimeoutSecs, int statementTimeoutSecs);
    ~OdbcConnection() override;

    bool open(QString *error) override;
    void close() override;
    bool isOpen() const override { return m_dbc != nullptr; }
    bool isBroken() const override { return m_broken; }
    bool isStale() const override { return m_stale; }
    std::unique_ptr<SqlStatement> statement() override;
    void begin() override;
    void commit() override;
    void rollback() override;

    // Texts up to this many UTF-16 units go as NVARCHAR(4000); longer ones as NVARCHAR(MAX) in pieces.
    static constexpr qint64 ShortText = 4000;
    // In front of an error after which SQL Server no longer had the transaction open.
    static const QString TransactionEndedText;

private:
    friend class OdbcStatement;
    void endTransaction(bool commit);
    void settle(OdbcStatement *starting); // the statement with rows still to give reads them now
    // The driver's diagnostics of a failed call; marks the connection broken where it is gone.
    DbError error(short handleType, void *handle);
    // Inside a transaction an error may have ended it on the server (a deadlock victim, a batch-aborting
    // conversion error, any error in a trigger): then no row alone is lost but the whole transaction, and the
    // connection is stale. Asks the server only after an error.
    DbError checkTransaction(const DbError &e);
    int transactionState(); // XACT_STATE(): 1 open, 0 none, -1 doomed; -2 when the server cannot tell
    [[noreturn]] void fail(short handleType, void *handle);
    // A statement on the connection's own handle (session settings): false with the driver's text.
    bool run(const QString &sql, QString *error);

    QString m_connectionString;
    int m_loginTimeout;
    int m_statementTimeout;
    void *m_env = nullptr;
    void *m_dbc = nullptr;
    bool m_broken = false;
    bool m_stale = false;
    bool m_inTransaction = false;
    OdbcStatement *m_active = nullptr;
    std::set<OdbcStatement *> m_statements;
};
