#include "storage/OdbcConnection.h"

#include "storage/OdbcStatement.h"

using namespace OdbcSupport;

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
    return true;
}

void OdbcConnection::close()
{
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

void OdbcConnection::fail(short handleType, void *handle, const QString &what)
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
    Q_UNUSED(what);
    // SQL Server's refusals of one row's values: too long (8152, 2628), NULL where none may be (515), a
    // duplicate key (2627, 2601), a reference (547), a value it cannot convert or that is out of range.
    static const QList<int> rowErrors{8152, 2628, 515, 2627, 2601, 547, 245, 8114, 8115, 241, 242, 220, 8134};
    const bool row = d.state.startsWith(QLatin1String("22")) || d.state.startsWith(QLatin1String("23"))
                     || rowErrors.contains(d.native);
    throw DbError(d.message, d.state, d.native, lost, row);
}

void OdbcConnection::begin()
{
    if (!m_dbc)
        throw DbError(QStringLiteral("Keine Verbindung zur Datenbank"), QStringLiteral("08003"), 0, true);
    settle(nullptr);
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
        fail(SQL_HANDLE_DBC, m_dbc, QStringLiteral("BEGIN"));
}

void OdbcConnection::endTransaction(bool commit)
{
    if (!m_dbc)
        throw DbError(QStringLiteral("Keine Verbindung zur Datenbank"), QStringLiteral("08003"), 0, true);
    settle(nullptr);
    const SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, m_dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    // Back to autocommit only after the end: FreeTDS rolls back what is open when autocommit is switched on.
    auto autocommit = [this] {
        if (m_dbc)
            SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    };
    if (!SQL_SUCCEEDED(r)) {
        try {
            fail(SQL_HANDLE_DBC, m_dbc, commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
        } catch (...) {
            autocommit(); // after the diagnostics are read: it clears them
            throw;
        }
    }
    autocommit();
}

void OdbcConnection::commit()
{
    endTransaction(true);
}

void OdbcConnection::rollback()
{
    endTransaction(false);
}
