/*
 * Runs one SQL statement on the connection's ODBC handle and gives its rows to the caller. exec()
 * binds the parameters, sends long values in pieces and describes the result columns; next() then
 * moves row by row, while value() and readText() take columns from the driver strictly from left
 * to right. The connection's m_active names the statement that still has rows on the wire. When
 * another statement starts, settle() makes that one drain() its rest into m_buffer, and from then
 * on next() serves it from memory, including an error met on the way.
 */
#include "storage/OdbcStatement.h"
#include "shell/LogCauses.h"

using namespace OdbcSupport;

// Allocates the handle on first use and keeps it for later runs, so the attributes, among them the
// statement time-out, are set once and before anything is executed.
SQLHSTMT OdbcStatement::handle()
{
    if (!m_conn || !m_conn->m_dbc)
        throw DbError(LogCause::NoDatabase, QStringLiteral("08003"), 0, true);
    if (!m_h) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_conn->m_dbc, &m_h)))
            m_conn->fail(SQL_HANDLE_DBC, m_conn->m_dbc);
        // A default result set: forward only, read only. Any other kind makes the driver open a server cursor.
        SQLSetStmtAttr(m_h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
        SQLSetStmtAttr(m_h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
        SQLSetStmtAttr(m_h, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_conn->m_statementTimeout)), 0);
    }
    return m_h;
}

// ODBC stores the addresses of the data and of p.ind and reads them only at execution. Whatever is
// bound must therefore live in the Param itself, and m_params must not be resized between binding
// and the end of the sending.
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
    // Decided before the default branch replaces p.value by its text: v refers to the same
    // variant, and an invalid value would no longer look like NULL. Qt 6 looks at the variant, not
    // its content, so a variant holding a null QString goes as an empty text.
    const bool isNull = !v.isValid() || v.isNull();
    if (type == qMetaTypeId<TextSource>()) {
        p.source = v.value<TextSource>();
        sqlType = SQL_WLONGVARCHAR;
        size = SQLULEN(qMax<qint64>(1, p.source.length));
        p.ind = SQL_LEN_DATA_AT_EXEC(SQLLEN(p.source.length * 2));
        // No address but the parameter's position: SQLParamData hands it back as the token by
        // which exec() finds the value to send.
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
        // UInt belongs here and not with the smaller types, since 4,294,967,295 does not fit SQL
        // Server's INTEGER.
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
            // 23 is the length of "yyyy-mm-dd hh:mm:ss.fff", 3 its fractional digits. A QDate goes
            // as midnight of its day.
            cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, size = 23, digits = 3;
            const QDateTime d = type == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
            if (!isNull && d.isValid()) {
                p.ts.year = SQLSMALLINT(d.date().year());
                p.ts.month = SQLUSMALLINT(d.date().month());
                p.ts.day = SQLUSMALLINT(d.date().day());
                p.ts.hour = SQLUSMALLINT(d.time().hour());
                p.ts.minute = SQLUSMALLINT(d.time().minute());
                p.ts.second = SQLUSMALLINT(d.time().second());
                // DATETIME keeps 1/300 s and rounds to it: 23:59:59.999 would become the next day. The tick at
                // or below the time stays in its second.
                const quint64 ticks = quint64(d.time().msec()) * 3 / 10;
                // The fraction counts nanoseconds: 999 ms gives tick 299 and 996,666,666 ns, 10 ms
                // gives tick 3 and exactly 10,000,000 ns.
                p.ts.fraction = SQLUINTEGER(ticks * 10000000 / 3);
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
            // VARBINARY(n) ends at 8,000 bytes: a value of 8,000 is bound directly, one of 8,001
            // goes in pieces from p.data.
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
                // Lengths are bytes, two per UTF-16 unit: a text of 5 units binds 10 bytes,
                // without a terminator because p.ind carries the length.
                p.data = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
                data = p.data.data();
                capacity = SQLLEN(p.data.size());
            }
            break;
        }
        }
        // NULL comes first so that it also replaces a data-at-execution mark; the driver then
        // never asks for the value. An indicator still at 0 was set by no branch and becomes the
        // byte length for texts and bytes, which stays 0 for an empty one.
        if (isNull)
            p.ind = SQL_NULL_DATA;
        else if (p.ind == 0)
            p.ind = cType == SQL_C_WCHAR || cType == SQL_C_BINARY ? SQLLEN(p.data.size()) : 0;
    }
    if (!SQL_SUCCEEDED(SQLBindParameter(m_h, position, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, capacity, &p.ind)))
        fail();
}

// Sends the value of one data-at-execution parameter, from the caller's reader, the text in
// p.value or the bytes in p.data. It only supplies data; the next SQLParamData in exec() completes
// the parameter.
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
                fail();
            sent += n;
        }
        // The reader's end and its failure both arrive as n <= 0, so only the total tells them
        // apart. The length was announced at binding; on a different total the statement is
        // cancelled rather than completed with a cut value.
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
    // An even number of bytes, so no piece ends inside a UTF-16 unit.
    const qint64 step = kPiece * 2;
    for (qint64 at = 0; at < size; at += step)
        if (!SQL_SUCCEEDED(SQLPutData(m_h, const_cast<char *>(bytes) + at, SQLLEN(qMin<qint64>(step, size - at)))))
            fail();
}

// Starts the statement anew, first clearing everything left of an earlier run. Settling comes
// first because reading another statement's rows can reveal that the transaction has ended, and
// then nothing may be sent.
void OdbcStatement::exec()
{
    if (!m_conn)
        throw DbError(LogCause::NoDatabase, QStringLiteral("08003"), 0, true);
    m_conn->settle(this);
    if (m_conn->m_stale) // the server ended the transaction this statement belongs to (found while settling)
        throw DbError(OdbcConnection::TransactionEndedText + QStringLiteral("die Verbindung wird neu aufgebaut"));
    // settle() skips the starting statement, so rows of its own earlier run that were not read are
    // dropped here, not buffered.
    closeCursor();
    m_buffer.clear();
    m_buffered = false;
    m_deferred.reset();
    m_onRow = false;
    m_row.clear();
    m_columns.clear();
    m_affected = -1;
    SQLHSTMT h = handle();
    // The old bindings point into parameters that may have changed since; each run binds all of
    // them afresh.
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    for (size_t i = 0; i < m_params.size(); ++i)
        bindOne(SQLUSMALLINT(i + 1), m_params[i]);
    SQLRETURN r = SQLExecDirectW(h, const_cast<SQLWCHAR *>(wide(m_sql)), SQL_NTS);
    m_pending = true; // whatever came back must be closed before the next statement
    // Each SQLParamData completes the previous long value and names the next; the last one
    // executes the statement and returns its real result. With parameters 2 and 4 long, the tokens
    // are 2 and 4, the indexes 1 and 3, and the third call ends the loop.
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
        fail();
    // ODBC 3 reports an UPDATE or DELETE that met no row as SQL_NO_DATA, which counts as 0 rows;
    // -1 stays where the driver gives no count.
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
            fail();
        // nameLen is the full length even when the name was cut to the buffer, hence the bound of
        // 255 units.
        m_columns.push_back({fromWide(name, qBound(qsizetype(0), qsizetype(nameLen), qsizetype(255))), type});
    }
    // Only a statement with a result set can have rows to give, so only such a one registers for
    // settle().
    if (columns > 0)
        m_conn->m_active = this;
    else
        closeCursor();
    // The values stay bound until finish(): a statement run again without new values sends them again.
}

// Moves the driver to its next row and forgets the previous one. m_read counts the columns already
// taken from the current row and is at the same time the next column the driver can give.
bool OdbcStatement::fetch()
{
    const SQLRETURN r = SQLFetch(m_h);
    if (r == SQL_NO_DATA) {
        closeCursor();
        return false;
    }
    if (!SQL_SUCCEEDED(r))
        fail();
    m_row.clear();
    m_read = 0;
    return true;
}

bool OdbcStatement::next()
{
    if (m_buffered) {
        if (m_buffer.empty() && m_deferred) {
            // the error arrived while the rows were read ahead: it belongs to this result, not to the next statement
            const DbError e = *m_deferred;
            m_deferred.reset();
            m_onRow = false;
            throw e;
        }
        m_onRow = !m_buffer.empty();
        if (m_onRow) {
            m_row = std::move(m_buffer.front());
            m_buffer.pop_front();
            // Buffered rows are complete, so value() finds every column in m_row and never turns
            // to the driver.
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

// Reads the rest of the result into memory so the connection is free for another statement. The
// reader notices nothing: its current row stays current and next() continues with the buffer.
void OdbcStatement::drain()
{
    if (!m_pending)
        return;
    QList<QVariant> current;
    int read = 0;
    bool kept = !m_onRow;
    try {
        if (m_onRow)
            value(columnCount() - 1);
        // fetch() empties m_row and m_read for each further row, so the reader's row is set aside
        // and put back at the end.
        current = m_row;
        read = m_read;
        kept = true;
        while (fetch()) {
            value(columnCount() - 1);
            m_buffer.push_back(m_row);
        }
    } catch (const DbError &e) {
        m_deferred = e; // given to this result's reader at its next row, after the rows that came before it
        if (!kept) {
            current = m_row;
            read = m_read;
        }
    }
    m_row = current;
    m_read = read;
    m_buffered = true;
}

// Reads one column through repeated SQLGetData calls, each continuing where the last one stopped.
// Returns false for NULL and true for a value, even an empty one; the bytes given to piece are
// valid only during that call, as the buffer is reused.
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
            fail();
        if (ind == SQL_NULL_DATA)
            return false;
        // A part that did not fit fills the buffer: all of it with bytes, less the terminator with a text.
        const qint64 filled = cType == SQL_C_WCHAR ? room : room + unit;
        // ind holds what was left before this call, and a mere warning also returns
        // SQL_SUCCESS_WITH_INFO, so the length decides. If room were 8 bytes, a text of 20 bytes
        // would report 20, 12 and 4 and arrive as 8, 8 and 4.
        const bool more = r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > filled);
        const qint64 bytes = more ? filled : qint64(ind);
        piece(buf.data(), bytes);
        if (!more)
            return true;
    }
}

// Takes a column from the driver, which gives it only once and in ascending order; value() keeps
// that order. NULL becomes a null QVariant that still carries the column's type.
QVariant OdbcStatement::readColumn(int column)
{
    const SQLSMALLINT type = m_columns.at(size_t(column)).type;
    auto fixed = [&](SQLSMALLINT cType, void *target, SQLLEN size) {
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(m_h, SQLUSMALLINT(column + 1), cType, target, size, &ind)))
            fail();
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
    // DECIMAL and NUMERIC are read as double too, which holds 15 significant digits.
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_DECIMAL: case SQL_NUMERIC: {
        double v = 0;
        return fixed(SQL_C_DOUBLE, &v, sizeof v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
    }
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_DATE: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!fixed(SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts))
            return QVariant(QMetaType::fromType<QDateTime>());
        // Nanoseconds to milliseconds: 997,000,000 gives 997.
        return QDateTime(QDate(ts.year, ts.month, ts.day),
                         QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000u)));
    }
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
        QByteArray out;
        const bool present = readPieces(column, SQL_C_BINARY, [&out](const char *d, qint64 n) { out.append(d, n); });
        return present ? QVariant(out) : QVariant(QMetaType::fromType<QByteArray>());
    }
    default: {
        // Starts as an empty but not null string, so an empty text stays distinct from NULL.
        QString out = QLatin1String("");
        const bool present = readPieces(column, SQL_C_WCHAR, [&out](const char *d, qint64 n) {
            out.append(reinterpret_cast<const QChar *>(d), n / 2);
        });
        return present ? QVariant(out) : QVariant(QMetaType::fromType<QString>());
    }
    }
}

// Reads columns only when asked for, together with those to their left, and keeps them in m_row,
// so any order of calls works: value(3) on a fresh row reads columns 0 to 3, and value(1)
// afterwards comes from memory. Outside a row or the column range the result is an invalid
// QVariant.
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

// Hands a text to the sink piece by piece without holding it whole; NULL never calls the sink. The
// sink must not start another statement on this connection, since drain() would then read on in
// the half-read column.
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
    // The driver gives columns in ascending order, so those to the left are read and kept first.
    if (column > 0)
        value(column - 1);
    readPieces(column, SQL_C_WCHAR, [&sink](const char *d, qint64 n) {
        sink(QStringView(reinterpret_cast<const QChar *>(d), n / 2));
    });
    // The placeholder keeps m_row and m_read in step, so later columns land at their own index;
    // value() for this column gives an invalid QVariant from now on.
    m_row << QVariant(); // streamed, not kept
    ++m_read;
}
