#include "storage/Dataset.h"

#include "storage/TDM2.h"

#include <QRegularExpression>
#include <QSqlError>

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
    static const QRegularExpression param(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    auto it = param.globalMatch(text());
    while (it.hasNext())
        m_def.params << it.next().captured(0);
    m_def.params.removeDuplicates();
}

void Dataset::setParam(const QString &name, const QVariant &value)
{
    m_values[name.startsWith(QLatin1Char(':')) ? name : QLatin1Char(':') + name] = value;
}

void Dataset::run(bool rows)
{
    close();
    m_query = QSqlQuery(m_dm.nerio().database());
    m_query.setForwardOnly(true);
    const QString sql = text();
    if (!m_query.prepare(sql))
        throw std::runtime_error(QString(m_def.name + QStringLiteral(": ") + m_query.lastError().text()).toStdString());
    m_dm.nerio().limit(m_query);
    const SqlDialect &dialect = m_dm.dialect();
    for (const QString &p : m_def.params) {
        if (!sql.contains(p))
            continue;
        const auto found = m_values.find(p);
        m_query.bindValue(p, found == m_values.end() ? QVariant(QMetaType::fromType<QString>())
                                                     : dialect.toDb(found->second));
    }
    if (dialect.isSqlite() && sql.contains(SqlDialect::ServerNowParam))
        m_query.bindValue(SqlDialect::ServerNowParam, dialect.toDb(dialect.serverNow()));
    if (!m_query.exec())
        throw std::runtime_error(QString(m_def.name + QStringLiteral(": ") + m_query.lastError().text()).toStdString());
    m_open = rows;
}

void Dataset::open()
{
    run(true);
}

void Dataset::load()
{
    run(true);
    m_rows.clear();
    while (m_query.next())
        m_rows << m_query.record();
    close();
}

void Dataset::execute()
{
    run(false);
    m_query.finish();
}

void Dataset::close()
{
    if (m_query.isActive())
        m_query.finish();
    m_open = false;
}

bool Dataset::next()
{
    return m_open && m_query.next();
}
