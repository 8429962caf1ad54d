#pragma once
// Statements in both dialects and their values.

#include <QDateTime>
#include <QString>
#include <QVariant>

class Clock;

// One statement in both forms, side by side in its subsystem's catalogue. An empty SQLite form means the
// SQL Server text serves both.
struct SqlPair
{
    QString sqlServer;
    QString sqlite;

    // Both forms with %1 replaced (numbers only: values are always bound).
    SqlPair arg(qint64 n) const { return {sqlServer.arg(n), sqlite.isEmpty() ? QString() : sqlite.arg(n)}; }
};

// What differs between the suite's SQL Server and the embedded SQLite database. Every SQL text is kept
// in both forms side by side in its subsystem's catalogue; this object picks the form and converts values.
class SqlDialect
{
public:
    enum Kind { SqlServer, Sqlite };

    SqlDialect(Kind kind, const Clock *clock) : m_kind(kind), m_clock(clock) {}

    Kind kind() const { return m_kind; }
    bool isSqlite() const { return m_kind == Sqlite; }
    const QString &pick(const SqlPair &sql) const
    {
        return (isSqlite() && !sql.sqlite.isEmpty()) ? sql.sqlite : sql.sqlServer;
    }

    // The database server's time. In SQLite it comes from the program's clock, bound as ":PServerNow"
    // where the SQL Server text says GETDATE().
    QDateTime serverNow() const;
    static const QString ServerNowParam; // ":PServerNow"

    // Values as they are stored: date-times in SQLite as "yyyy-MM-dd hh:mm:ss.zzz" text.
    QVariant toDb(const QVariant &value) const;
    static QString dateTimeText(const QDateTime &value);
    static QDateTime parseDateTime(const QVariant &stored);

private:
    Kind m_kind;
    const Clock *m_clock;
};
