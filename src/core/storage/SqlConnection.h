#pragma once
// The data layer's interface: connection, statement, error.

#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

// An error of the Nerio database: the driver's text with its SQLSTATE and the server's error number, and
// whether the connection is gone with it (it is then closed and opened anew at the next access).
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &message, const QString &sqlState = QString(), int nativeCode = 0,
                     bool connectionLost = false, bool rowLevel = false);
    QString sqlState() const { return m_sqlState; }
    int nativeCode() const { return m_nativeCode; }
    bool connectionLost() const { return m_connectionLost; }
    // The database refused a value of that row (too long, a duplicate key, NULL where none may be, a value it
    // cannot convert): that row alone is lost. Anything else (time-out, connection lost, deadlock victim, disk
    // full) belongs to the work as a whole, which is tried again later.
    bool rowLevel() const { return m_rowLevel; }
    // The same error with where it happened in front of its text.
    DbError withContext(const QString &prefix) const;

private:
    QString m_sqlState;
    int m_nativeCode;
    bool m_connectionLost;
    bool m_rowLevel;
};

// A text too long to be handed over at once: its length in UTF-16 units and a reader that fills the next
// piece (at most max units) and returns how many it wrote (0 at the end).
struct TextSource
{
    qint64 length = 0;
    std::function<qint64(QChar *buffer, qint64 max)> read;
};
Q_DECLARE_METATYPE(TextSource)

// One statement on a connection: values bound by position ('?'), run, its rows read forward once.
// Errors throw DbError. A statement may be run again with new values; finish() ends its result and lets
// go of the values (a bound report text of hundreds of MB must not stay behind).
class SqlStatement
{
public:
    virtual ~SqlStatement() = default;

    virtual void prepare(const QString &sql) = 0;
    const QString &sql() const { return m_sql; }
    // A null QVariant of a type binds NULL of that type; a TextSource is sent in pieces.
    virtual void bind(int position, const QVariant &value) = 0;
    virtual void exec() = 0;
    virtual bool next() = 0;
    virtual int columnCount() const = 0;
    virtual QString columnName(int column) const = 0;
    virtual QVariant value(int column) = 0;
    QVariant value(const QString &column);
    int columnIndex(const QString &name) const; // -1 when there is no such column (letter case ignored)
    QSqlRecord record();
    // Rows the last statement changed (-1 when the driver cannot tell).
    virtual qint64 rowsAffected() const = 0;
    virtual void finish() = 0;
    // The current row's text in that column, piece by piece, without holding it whole; a NULL calls sink never.
    // Columns are read left to right: call it before value() of any later column.
    virtual void readText(int column, const std::function<void(QStringView)> &sink) = 0;

protected:
    QString m_sql;
};

// The connection the subsystems use, whichever database is behind it.
class SqlConnection
{
public:
    virtual ~SqlConnection() = default;
    virtual bool open(QString *error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The connection failed underneath (SQL Server went away): it must be opened anew before the next use.
    virtual bool isBroken() const { return false; }
    // The server ended a transaction by itself or refused its end: the driver's idea of the session can no longer
    // be trusted, so the next access opens a clean connection (quietly: nothing was lost with it).
    virtual bool isStale() const { return false; }
    virtual std::unique_ptr<SqlStatement> statement() = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

namespace SqlText {
// ":Name" parameters outside quotes become '?'; names receives each one in the order of its marks.
QString positional(const QString &sql, QStringList *names);
} // namespace SqlText
