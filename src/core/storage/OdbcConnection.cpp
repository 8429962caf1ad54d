#include "storage/OdbcConnection.h"

#include <QDateTime>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <deque>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(QChar), "the driver manager must use UTF-16 wide characters");

namespace {
const SQLWCHAR *wide(const QString &s)
{
    return reinterpret_cast<const SQLWCHAR *>(s.utf16());
}

QString fromWide(const SQLWCHAR *s, qsizetype chars)
{
    return QString(reinterpret_cast<const QChar *>(s), chars);
}

struct Diagnostics
{
    QString message;
    QString state;
    int native = 0;
};

Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle)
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

bool isText(SQLSMALLINT t)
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

constexpr qint64 kPiece = 32768; // UTF-16 units per piece read or sent
} // namespace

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
    [[noreturn]] void fail(const QString &what)
    {
        OdbcConnection *c = m_conn;
        // Read the diagnostics before the cursor is closed: closing clears them.
        try {
            c->fail(SQL_HANDLE_STMT, m_h, what);
        } catch (...) {
            closeCursor();
            m_onRow = false;
            throw;
        }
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
    qint64 m_affected = -1;
};

SQLHSTMT OdbcStatement::handle()
{
    if (!m_conn || !m_conn->m_dbc)
        throw DbError(QStringLiteral("Keine Verbindung zur Datenbank"), QStringLiteral("08003"), 0, true);
    if (!m_h) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_conn->m_dbc, &m_h)))
            m_conn->fail(SQL_HANDLE_DBC, m_conn->m_dbc, QStringLiteral("SQLAllocHandle"));
        // A default result set: forward only, read only. Any other kind makes the driver open a server cursor.
        SQLSetStmtAttr(m_h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
        SQLSetStmtAttr(m_h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
        SQLSetStmtAttr(m_h, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_conn->m_statementTimeout)), 0);
    }
    return m_h;
}

void OdbcStatement::bindOne(SQLUSMALLINT position, Param &p)
{
    const QVariant &v = p.value;
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN size = OdbcConnection::ShortText;
    SQLSMALLINT digits = 0;
    SQLPOINTER data = nullptr;
    SQLLEN capacity = 0;
    const int type = v.typeId();
    const bool isNull = !v.isValid() || v.isNull();
    if (type == qMetaTypeId<TextSource>()) {
        p.source = v.value<TextSource>();
        sqlType = SQL_WLONGVARCHAR;
        size = SQLULEN(qMax<qint64>(1, p.source.length));
        p.ind = SQL_LEN_DATA_AT_EXEC(SQLLEN(p.source.length * 2));
        data = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(position));
    } else {
        switch (type) {
        case QMetaType::Bool:
            cType = SQL_C_BIT, sqlType = SQL_BIT, size = 1;
            p.bit = char(v.toBool() ? 1 : 0);
            data = &p.bit;
            break;
        case QMetaType::Int: case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char:
        case QMetaType::SChar: case QMetaType::UChar:
            cType = SQL_C_SBIGINT, sqlType = SQL_INTEGER, size = 10;
            p.number = v.toLongLong();
            data = &p.number;
            break;
        case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Long:
        case QMetaType::ULong:
            cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT, size = 19;
            p.number = v.toLongLong();
            data = &p.number;
            break;
        case QMetaType::Double: case QMetaType::Float:
            cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE, size = 15;
            p.real = v.toDouble();
            data = &p.real;
            break;
        case QMetaType::QDateTime: case QMetaType::QDate: {
            cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, size = 23, digits = 3;
            const QDateTime d = type == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
            if (!isNull && d.isValid()) {
                p.ts.year = SQLSMALLINT(d.date().year());
                p.ts.month = SQLUSMALLINT(d.date().month());
                p.ts.day = SQLUSMALLINT(d.date().day());
                p.ts.hour = SQLUSMALLINT(d.time().hour());
                p.ts.minute = SQLUSMALLINT(d.time().minute());
                p.ts.second = SQLUSMALLINT(d.time().second());
                p.ts.fraction = SQLUINTEGER(d.time().msec()) * 1000000u;
            }
            data = &p.ts;
            capacity = sizeof p.ts;
            if (!d.isValid())
                p.ind = SQL_NULL_DATA;
            break;
        }
        case QMetaType::QByteArray:
            cType = SQL_C_BINARY;
            p.data = v.toByteArray();
            if (p.data.size() > 8000) {
                sqlType = SQL_LONGVARBINARY;
                size = SQLULEN(p.data.size());
                p.ind = SQL_LEN_DATA_AT_EXEC(SQLLEN(p.data.size()));
                data = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(position));
            } else {
                sqlType = SQL_VARBINARY, size = 8000;
                data = p.data.data();
                capacity = SQLLEN(p.data.size());
            }
            break;
        default: {
            if (type != QMetaType::QString)
                p.value = v.toString();
            const QString &text = *static_cast<const QString *>(p.value.constData());
            if (text.size() > OdbcConnection::ShortText) {
                // NVARCHAR(MAX) in pieces, straight from the caller's text: a plain wide bind would be cut at
                // 4,000 units without an error.
                sqlType = SQL_WLONGVARCHAR;
                size = SQLULEN(text.size());
                p.ind = SQL_LEN_DATA_AT_EXEC(SQLLEN(text.size() * 2));
                data = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(position));
            } else {
                p.data = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
                data = p.data.data();
                capacity = SQLLEN(p.data.size());
            }
            break;
        }
        }
        if (isNull)
            p.ind = SQL_NULL_DATA;
        else if (p.ind == 0)
            p.ind = cType == SQL_C_WCHAR || cType == SQL_C_BINARY ? SQLLEN(p.data.size()) : 0;
    }
    if (!SQL_SUCCEEDED(SQLBindParameter(m_h, position, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, capacity, &p.ind)))
        fail(QStringLiteral("SQLBindParameter"));
}

void OdbcStatement::putData(Param &p)
{
    if (p.source.read) {
        std::vector<QChar> buf(static_cast<size_t>(kPiece));
        qint64 sent = 0;
        for (;;) {
            const qint64 n = p.source.read(buf.data(), kPiece);
            if (n <= 0)
                break;
            if (!SQL_SUCCEEDED(SQLPutData(m_h, buf.data(), SQLLEN(n * 2))))
                fail(QStringLiteral("SQLPutData"));
            sent += n;
        }
        if (sent != p.source.length) {
            SQLCancel(m_h);
            throw DbError(QStringLiteral("Text unvollständig gelesen (%1 von %2 Zeichen)").arg(sent).arg(p.source.length));
        }
        return;
    }
    const char *bytes = p.data.constData();
    qint64 size = p.data.size();
    if (p.value.typeId() == QMetaType::QString) {
        const QString &text = *static_cast<const QString *>(p.value.constData());
        bytes = reinterpret_cast<const char *>(text.utf16());
        size = text.size() * 2;
    }
    const qint64 step = kPiece * 2;
    for (qint64 at = 0; at < size; at += step)
        if (!SQL_SUCCEEDED(SQLPutData(m_h, const_cast<char *>(bytes) + at, SQLLEN(qMin<qint64>(step, size - at)))))
            fail(QStringLiteral("SQLPutData"));
}

void OdbcStatement::exec()
{
    if (!m_conn)
        throw DbError(QStringLiteral("Keine Verbindung zur Datenbank"), QStringLiteral("08003"), 0, true);
    m_conn->settle(this);
    closeCursor();
    m_buffer.clear();
    m_buffered = false;
    m_onRow = false;
    m_row.clear();
    m_columns.clear();
    m_affected = -1;
    SQLHSTMT h = handle();
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    for (size_t i = 0; i < m_params.size(); ++i)
        bindOne(SQLUSMALLINT(i + 1), m_params[i]);
    SQLRETURN r = SQLExecDirectW(h, const_cast<SQLWCHAR *>(wide(m_sql)), SQL_NTS);
    m_pending = true; // whatever came back must be closed before the next statement
    while (r == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        r = SQLParamData(h, &token);
        if (r != SQL_NEED_DATA)
            break;
        try {
            putData(m_params.at(size_t(reinterpret_cast<SQLULEN>(token)) - 1));
        } catch (...) {
            SQLCancel(h); // leaves the statement's data-at-execution state, so the handle serves again
            closeCursor();
            throw;
        }
    }
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO && r != SQL_NO_DATA)
        fail(m_sql);
    SQLLEN count = -1;
    if (r != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(h, &count)))
        m_affected = count;
    else if (r == SQL_NO_DATA)
        m_affected = 0;
    SQLSMALLINT columns = 0;
    if (r != SQL_NO_DATA)
        SQLNumResultCols(h, &columns);
    for (SQLSMALLINT i = 1; i <= columns; ++i) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(h, SQLUSMALLINT(i), name, 256, &nameLen, &type, &size, &digits, &nullable)))
            fail(m_sql);
        m_columns.push_back({fromWide(name, qBound(qsizetype(0), qsizetype(nameLen), qsizetype(255))), type});
    }
    if (columns > 0)
        m_conn->m_active = this;
    else
        closeCursor();
    // The values stay bound until finish(): a statement run again without new values sends them again.
}

bool OdbcStatement::fetch()
{
    const SQLRETURN r = SQLFetch(m_h);
    if (r == SQL_NO_DATA) {
        closeCursor();
        return false;
    }
    if (!SQL_SUCCEEDED(r))
        fail(m_sql);
    m_row.clear();
    m_read = 0;
    return true;
}

bool OdbcStatement::next()
{
    if (m_buffered) {
        m_onRow = !m_buffer.empty();
        if (m_onRow) {
            m_row = std::move(m_buffer.front());
            m_buffer.pop_front();
            m_read = int(m_row.size());
        }
        return m_onRow;
    }
    if (!m_pending || !m_h) {
        m_onRow = false;
        return false;
    }
    m_onRow = fetch();
    return m_onRow;
}

void OdbcStatement::drain()
{
    if (!m_pending)
        return;
    if (m_onRow)
        value(columnCount() - 1);
    const QList<QVariant> current = m_row;
    const int read = m_read;
    while (fetch()) {
        value(columnCount() - 1);
        m_buffer.push_back(m_row);
    }
    m_row = current;
    m_read = read;
    m_buffered = true;
}

bool OdbcStatement::readPieces(int column, SQLSMALLINT cType, const std::function<void(const char *, qint64)> &piece)
{
    const qint64 unit = cType == SQL_C_WCHAR ? 2 : 1;
    const qint64 room = kPiece * 2;
    std::vector<char> buf(size_t(room + unit));
    for (bool first = true;; first = false) {
        SQLLEN ind = 0;
        const SQLRETURN r = SQLGetData(m_h, SQLUSMALLINT(column + 1), cType, buf.data(), SQLLEN(room + unit), &ind);
        if (r == SQL_NO_DATA)
            return !first;
        if (!SQL_SUCCEEDED(r))
            fail(m_sql);
        if (ind == SQL_NULL_DATA)
            return false;
        // A part that did not fit fills the buffer (less the terminator of a text).
        const bool more = r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room);
        const qint64 bytes = more ? room : qint64(ind);
        piece(buf.data(), bytes);
        if (!more)
            return true;
    }
}

QVariant OdbcStatement::readColumn(int column)
{
    const SQLSMALLINT type = m_columns.at(size_t(column)).type;
    auto fixed = [&](SQLSMALLINT cType, void *target, SQLLEN size) {
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(m_h, SQLUSMALLINT(column + 1), cType, target, size, &ind)))
            fail(m_sql);
        return ind != SQL_NULL_DATA;
    };
    switch (type) {
    case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: {
        SQLINTEGER v = 0;
        return fixed(SQL_C_SLONG, &v, sizeof v) ? QVariant(int(v)) : QVariant(QMetaType::fromType<int>());
    }
    case SQL_BIGINT: {
        SQLBIGINT v = 0;
        return fixed(SQL_C_SBIGINT, &v, sizeof v) ? QVariant(qlonglong(v)) : QVariant(QMetaType::fromType<qlonglong>());
    }
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_DECIMAL: case SQL_NUMERIC: {
        double v = 0;
        return fixed(SQL_C_DOUBLE, &v, sizeof v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
    }
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_DATE: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!fixed(SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts))
            return QVariant(QMetaType::fromType<QDateTime>());
        return QDateTime(QDate(ts.year, ts.month, ts.day),
                         QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000u)));
    }
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
        QByteArray out;
        const bool present = readPieces(column, SQL_C_BINARY, [&out](const char *d, qint64 n) { out.append(d, n); });
        return present ? QVariant(out) : QVariant(QMetaType::fromType<QByteArray>());
    }
    default: {
        QString out = QLatin1String("");
        const bool present = readPieces(column, SQL_C_WCHAR, [&out](const char *d, qint64 n) {
            out.append(reinterpret_cast<const QChar *>(d), n / 2);
        });
        return present ? QVariant(out) : QVariant(QMetaType::fromType<QString>());
    }
    }
}

QVariant OdbcStatement::value(int column)
{
    if (!m_onRow || column < 0 || column >= columnCount())
        return {};
    while (m_read <= column) {
        m_row << readColumn(m_read);
        ++m_read;
    }
    return m_row.at(column);
}

void OdbcStatement::readText(int column, const std::function<void(QStringView)> &sink)
{
    if (!m_onRow || column < 0 || column >= columnCount())
        return;
    if (column < m_read || !isText(m_columns.at(size_t(column)).type) || m_buffered) {
        const QVariant v = value(column);
        if (!v.isNull())
            sink(v.toString());
        return;
    }
    if (column > 0)
        value(column - 1);
    readPieces(column, SQL_C_WCHAR, [&sink](const char *d, qint64 n) {
        sink(QStringView(reinterpret_cast<const QChar *>(d), n / 2));
    });
    m_row << QVariant(); // streamed, not kept
    ++m_read;
}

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
