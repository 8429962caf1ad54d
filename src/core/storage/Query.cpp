/*
 * Turns a statement with named values into a positional one, runs it on the data module's prepared
 * statement and hands back copies of the result. run() does the shared part: it picks the
 * dialect's text, looks up a value for each name and binds it by position. rows(), first() and
 * exec() then take what they need and finish the statement before returning, so no cursor or bound
 * value outlives the call.
 */
#include "storage/Query.h"

#include "storage/SqlConnection.h"
#include "storage/TDM2.h"

#include <stdexcept>

Query &Query::bind(const QString &name, const QVariant &value)
{
    m_values[name.startsWith(QLatin1Char(':')) ? name : QLatin1Char(':') + name] = value;
    return *this;
}

SqlStatement &Query::run()
{
    const SqlDialect dialect = m_dm.dialect();
    const QString &text = dialect.pick(m_sql);
    QStringList names;
    SqlText::positional(text, &names);
    SqlStatement &q = m_dm.prepared(text);
    // A name used twice is listed twice: "a = :PId OR b = :PId" takes the same value at positions
    // 0 and 1.
    for (int i = 0; i < names.size(); ++i) {
        const QString &p = names.at(i);
        if (p == SqlDialect::ServerNowParam && dialect.isSqlite()) {
            q.bind(i, dialect.toDb(dialect.serverNow()));
            continue;
        }
        const auto found = m_values.find(p);
        if (found == m_values.end())
            throw std::logic_error("value not bound: " + p.toStdString() + " in " + text.left(80).toStdString());
        q.bind(i, dialect.toDb(found->second));
    }
    try {
        q.exec();
    } catch (...) {
        q.finish();
        throw;
    }
    return q;
}

QList<QSqlRecord> Query::rows()
{
    SqlStatement &q = run();
    QList<QSqlRecord> out;
    try {
        while (q.next())
            out << q.record();
    } catch (...) {
        q.finish();
        throw;
    }
    q.finish();
    return out;
}

std::optional<QSqlRecord> Query::first()
{
    SqlStatement &q = run();
    std::optional<QSqlRecord> row;
    try {
        if (q.next())
            row = q.record();
    } catch (...) {
        q.finish();
        throw;
    }
    q.finish();
    return row;
}

qint64 Query::exec()
{
    SqlStatement &q = run();
    // Read before finish(), because a finished SQLite query reports -1.
    const qint64 changed = q.rowsAffected();
    q.finish();
    return changed;
}
