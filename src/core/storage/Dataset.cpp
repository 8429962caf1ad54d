/*
 * Runs one named SQL statement on the data module's connection. open(), load() and execute() all
 * go through run(), which drops the former statement, then prepares, binds and executes a new one.
 * After open() the caller steps with next() until close(), while load() copies the rows into
 * m_rows and closes at once. setText() must come before setParam(), because it clears the values.
 */
#include "storage/Dataset.h"

#include "storage/TDM2.h"

#include <QRegularExpression>

#include <stdexcept>

Dataset::Dataset(TDM2 &dm, DatasetDef def) : m_dm(dm), m_def(std::move(def)) {}

QString Dataset::text() const
{
    return m_dm.dialect().pick(m_def.sql);
}

void Dataset::setText(const SqlPair &sql)
{
    close();
    m_def.sql = sql;
    m_def.params.clear();
    m_values.clear(); // a new statement never binds what the former one was given
    static const QRegularExpression param(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    auto it = param.globalMatch(text());
    while (it.hasNext())
        m_def.params << it.next().captured(0);
    m_def.params.removeDuplicates();
}

void Dataset::setParam(const QString &name, const QVariant &value)
{
    // "PReportID" and ":PReportID" name the same parameter.
    m_values[name.startsWith(QLatin1Char(':')) ? name : QLatin1Char(':') + name] = value;
}

void Dataset::run(bool rows)
{
    close();
    m_query = m_dm.nerio().sql().statement();
    QStringList names;
    const QString sql = text();
    m_query->prepare(SqlText::positional(sql, &names));
    const SqlDialect &dialect = m_dm.dialect();
    for (int i = 0; i < names.size(); ++i) {
        const QString &p = names.at(i);
        // On SQLite this parameter takes the dialect's time, even if setParam() gave it a value.
        if (p == SqlDialect::ServerNowParam && dialect.isSqlite()) {
            m_query->bind(i, dialect.toDb(dialect.serverNow()));
            continue;
        }
        // A parameter that was never set is bound as a null string.
        const auto found = m_values.find(p);
        m_query->bind(i, found == m_values.end() ? QVariant(QMetaType::fromType<QString>()) : dialect.toDb(found->second));
    }
    try {
        m_query->exec();
    } catch (const DbError &e) {
        m_query.reset();
        throw e.withContext(m_def.name + QStringLiteral(": "));
    }
    m_open = rows;
}

void Dataset::open()
{
    run(true);
}

void Dataset::load()
{
    run(true);
    // Cleared only after run() succeeded, so a failed reload keeps the former rows.
    m_rows.clear();
    while (m_query->next())
        m_rows << m_query->record();
    close();
}

void Dataset::execute()
{
    run(false);
    m_query->finish();
}

void Dataset::close()
{
    // The statement goes with its result and its values: no read stays open on the database between uses.
    m_query.reset();
    m_open = false;
}

bool Dataset::next()
{
    return m_open && m_query && m_query->next();
}

void Dataset::readText(const QString &column, const std::function<void(QStringView)> &sink)
{
    if (!m_open || !m_query)
        return;
    const int i = m_query->columnIndex(column);
    if (i >= 0)
        m_query->readText(i, sink);
}
