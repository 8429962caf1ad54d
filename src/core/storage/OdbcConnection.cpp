#include "storage/OdbcConnection.h"
#include "shell/LogCauses.h"

#include "storage/OdbcStatement.h"

using namespace OdbcSupport;

const QString OdbcConnection::TransactionEndedText =
    QStringLiteral("SQL Server hat die Transaktion beendet, alles seit ihrem Beginn ist zurückgenommen: ");

OdbcConnection::OdbcConnection(const QString &connectionString, int loginTimeoutSecs, int statementTimeoutSecs)
    : m_connectionString(connectionString), m_loginTimeout(loginTimeoutSecs), m_statementTimeout(statementTimeoutSecs)
{
}

OdbcConnection::~OdbcConnection()
{
    close();
}

bool OdbcConnection::open(QString *error)
{
    if (m_dbc)
        return true;
    m_broken = false;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))
        || !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))
        || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        if (error)
            *error = QStringLiteral("ODBC-Treibermanager nicht verfügbar");
        if (env)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        return false;
    }
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_loginTimeout)), 0);
    // Bounds what is no statement (a transaction's begin and end): a server that stops answering never blocks.
    SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_statementTimeout)), 0);
    SQLWCHAR out[1024];
    SQLSMALLINT outLen = 0;
    const SQLRETURN r = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR *>(wide(m_connectionString)), SQL_NTS, out,
                                          1024, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
        if (error)
            *error = diagnostics(SQL_HANDLE_DBC, dbc).message;
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return false;
    }
    m_env = env;
    m_dbc = dbc;
    m_stale = false;
    m_inTransaction = false;
    // A server or login default may switch XACT_ABORT on: then every refused row would end the whole transaction.
    QString why;
    if (!run(QStringLiteral("SET XACT_ABORT OFF"), &why)) {
        close();
        if (error)
            *error = why;
        return false;
    }
    return true;
}

bool OdbcConnection::run(const QString &sql, QString *error)
{
    SQLHSTMT h = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &h))) {
        if (error)
            *error = diagnostics(SQL_HANDLE_DBC, m_dbc).message;
        return false;
    }
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_statementTimeout)), 0);
    const SQLRETURN r = SQLExecDirectW(h, const_cast<SQLWCHAR *>(wide(sql)), SQL_NTS);
    const bool ok = SQL_SUCCEEDED(r) || r == SQL_NO_DATA;
    if (!ok && error)
        *error = diagnostics(SQL_HANDLE_STMT, h).message;
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return ok;
}

int OdbcConnection::transactionState()
{
    SQLHSTMT h = nullptr;
    if (!m_dbc || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &h)))
        return -2;
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_statementTimeout)), 0);
    SQLINTEGER state = -2;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLExecDirectW(h, const_cast<SQLWCHAR *>(wide(QStringLiteral("SELECT XACT_STATE()"))), SQL_NTS))
        || !SQL_SUCCEEDED(SQLFetch(h)) || !SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_SLONG, &state, sizeof state, &ind))
        || ind == SQL_NULL_DATA)
        state = -2;
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return int(state);
}

void OdbcConnection::close()
{
    m_inTransaction = false;
    while (!m_statements.empty())
        (*m_statements.begin())->detach();
    m_active = nullptr;
    if (m_dbc) {
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        m_dbc = nullptr;
    }
    if (m_env) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
        m_env = nullptr;
    }
}

std::unique_ptr<SqlStatement> OdbcConnection::statement()
{
    return std::make_unique<OdbcStatement>(*this);
}

void OdbcConnection::settle(OdbcStatement *starting)
{
    if (m_active && m_active != starting)
        m_active->drain();
}

DbError OdbcConnection::error(short handleType, void *handle)
{
    const Diagnostics d = diagnostics(handleType, handle);
    bool lost = d.state.startsWith(QLatin1String("08"));
    if (!lost && m_dbc) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(SQLGetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
            lost = dead == SQL_CD_TRUE;
    }
    if (lost)
        m_broken = true;
    // SQL Server's refusals of one row's values: too long (8152, 2628), NULL where none may be (515), a
    // duplicate key (2627, 2601), a reference (547), a value it cannot convert or that is out of range.
    static const QList<int> rowErrors{8152, 2628, 515, 2627, 2601, 547, 245, 8114, 8115, 241, 242, 220, 8134};
    const bool row = !lost && (d.state.startsWith(QLatin1String("22")) || d.state.startsWith(QLatin1String("23"))
                               || rowErrors.contains(d.native));
    return DbError(d.message, d.state, d.native, lost, row);
}

DbError OdbcConnection::checkTransaction(const DbError &e)
{
    if (!m_inTransaction || e.connectionLost())
        return e;
    if (transactionState() == 1)
        return e;
    // Gone or doomed: what follows would run outside any transaction, and the driver may still think one is
    // open (FreeTDS then sends no BEGIN any more). The work fails as a whole and the connection starts clean.
    m_inTransaction = false;
    m_stale = true;
    return DbError(TransactionEndedText + QString::fromUtf8(e.what()), e.sqlState(), e.nativeCode(), false, false);
}

void OdbcConnection::fail(short handleType, void *handle)
{
    throw checkTransaction(error(handleType, handle));
}

void OdbcConnection::begin()
{
    if (!m_dbc)
        throw DbError(LogCause::NoDatabase, QStringLiteral("08003"), 0, true);
    if (m_stale)
        throw DbError(TransactionEndedText + QStringLiteral("die Verbindung wird neu aufgebaut"));
    settle(nullptr);
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
        m_stale = true;
        fail(SQL_HANDLE_DBC, m_dbc);
    }
    m_inTransaction = true;
}

void OdbcConnection::endTransaction(bool commit)
{
    if (!m_dbc)
        throw DbError(LogCause::NoDatabase, QStringLiteral("08003"), 0, true);
    if (!m_inTransaction) {
        // The server ended it already (the error that did so was thrown): a rollback has nothing left to do,
        // a commit must not report success for rows that are gone.
        if (commit)
            throw DbError(TransactionEndedText + QStringLiteral("keine offene Transaktion zum Bestätigen"));
        return;
    }
    settle(nullptr);
    m_inTransaction = false;
    const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, m_dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(r)) {
        // 3902/3903 and the like: the driver's transaction state is not to be trusted after this
        const DbError e = error(SQL_HANDLE_DBC, m_dbc);
        m_stale = true;
        throw e.connectionLost() ? e : DbError(TransactionEndedText + QString::fromUtf8(e.what()), e.sqlState(), e.nativeCode());
    }
    // Back to autocommit only after the end: FreeTDS rolls back what is open when autocommit is switched on.
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
        m_stale = true; // committed, but the session may still be in manual mode: start the next work on a clean one
}

void OdbcConnection::commit()
{
    endTransaction(true);
}

void OdbcConnection::rollback()
{
    endTransaction(false);
}
