#pragma once
// The ODBC statement behind the data layer's interface, and the helpers its connection shares.

#include "storage/OdbcConnection.h"

#include <QDateTime>

#ifdef _WIN32
#include <windows.h> // the ODBC headers of Windows take their types from it
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <deque>
#include <optional>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(QChar), "the driver manager must use UTF-16 wide characters");

namespace OdbcSupport {
inline const SQLWCHAR *wide(const QString &s)
{
    return reinterpret_cast<const SQLWCHAR *>(s.utf16());
}

inline QString fromWide(const SQLWCHAR *s, qsizetype chars)
{
    return QString(reinterpret_cast<const QChar *>(s), chars);
}

struct Diagnostics
{
    QString message;
    QString state;
    int native = 0;
};

inline Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    Diagnostics d;
    QStringList parts;
    for (SQLSMALLINT rec = 1; handle && rec <= 10; ++rec) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024];
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, rec, state, &native, text, 1024, &len)))
            break;
        if (rec == 1) {
            d.state = fromWide(state, 5);
            d.native = int(native);
        }
        const QString t = fromWide(text, qBound(qsizetype(0), qsizetype(len), qsizetype(1023)));
        if (!parts.contains(t))
            parts << t;
    }
    d.message = parts.isEmpty() ? QStringLiteral("ODBC-Fehler ohne Beschreibung") : parts.join(QLatin1Char(' '));
    return d;
}

inline bool isText(SQLSMALLINT t)
{
    switch (t) {
    case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_DECIMAL: case SQL_NUMERIC:
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_DATE: case SQL_TYPE_TIME: case SQL_TIME:
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        return false;
    default:
        return true;
    }
}

inline constexpr qint64 kPiece = 32768; // UTF-16 units per piece read or sent
} // namespace OdbcSupport

class OdbcStatement : public SqlStatement
{
public:
    explicit OdbcStatement(OdbcConnection &c) : m_conn(&c) { c.m_statements.insert(this); }
    ~OdbcStatement() override { detach(); }

    // The connection closes: the handle goes with it.
    void detach()
    {
        if (!m_conn)
            return;
        if (m_conn->m_active == this)
            m_conn->m_active = nullptr;
        if (m_h)
            SQLFreeHandle(SQL_HANDLE_STMT, m_h);
        m_h = nullptr;
        m_conn->m_statements.erase(this);
        m_conn = nullptr;
    }

    void prepare(const QString &sql) override
    {
        finish();
        m_sql = sql;
    }

    void bind(int position, const QVariant &value) override
    {
        if (position >= int(m_params.size()))
            m_params.resize(size_t(position) + 1);
        m_params[size_t(position)] = Param();
        m_params[size_t(position)].value = value;
    }

    void exec() override;
    bool next() override;
    int columnCount() const override { return int(m_columns.size()); }
    QString columnName(int column) const override { return m_columns.at(size_t(column)).name; }
    QVariant value(int column) override;
    qint64 rowsAffected() const override { return m_affected; }
    void finish() override
    {
        closeCursor();
        m_buffer.clear();
        m_buffered = false;
        m_deferred.reset();
        m_onRow = false;
        m_row.clear();
        m_params.clear();
        if (m_h)
            SQLFreeStmt(m_h, SQL_RESET_PARAMS);
    }
    void readText(int column, const std::function<void(QStringView)> &sink) override;

    // Another statement starts: the rows this one has still to give are read now.
    void drain();

private:
    struct Param
    {
        QVariant value;
        QByteArray data;
        SQLLEN ind = 0;
        SQL_TIMESTAMP_STRUCT ts{};
        qint64 number = 0;
        double real = 0;
        char bit = 0;
        TextSource source;
    };
    struct Column
    {
        QString name;
        SQLSMALLINT type = SQL_WVARCHAR;
    };

    SQLHSTMT handle();
    void bindOne(SQLUSMALLINT position, Param &p);
    void putData(Param &p);
    void closeCursor()
    {
        if (m_h && m_pending)
            SQLFreeStmt(m_h, SQL_CLOSE);
        m_pending = false;
        if (m_conn && m_conn->m_active == this)
            m_conn->m_active = nullptr;
    }
    [[noreturn]] void fail()
    {
        OdbcConnection *c = m_conn;
        // Read the diagnostics before the cursor is closed (closing clears them); ask about the transaction after
        // (the server answers one statement at a time).
        const DbError e = c->error(SQL_HANDLE_STMT, m_h);
        closeCursor();
        m_onRow = false;
        throw c->checkTransaction(e);
    }
    QVariant readColumn(int column);
    // Reads the column in pieces; false for NULL.
    bool readPieces(int column, SQLSMALLINT cType, const std::function<void(const char *, qint64)> &piece);
    bool fetch();

    OdbcConnection *m_conn;
    SQLHSTMT m_h = nullptr;
    std::vector<Param> m_params;
    std::vector<Column> m_columns;
    QList<QVariant> m_row;
    int m_read = 0;
    bool m_onRow = false;
    bool m_pending = false; // the server still has rows of this statement to give
    bool m_buffered = false;
    std::deque<QList<QVariant>> m_buffer;
    std::optional<DbError> m_deferred; // an error met while reading ahead
    qint64 m_affected = -1;
};
