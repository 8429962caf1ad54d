#pragma once
// One statement of a subsystem's table gateway, its values bound afresh at every use.

#include "storage/SqlDialect.h"

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>

class TDM2;

// A statement in both dialects with named values (":PName"), prepared once per connection through the data
// module. Every use starts from no values: one never set is an error, never a value a former use left behind.
class Query
{
public:
    Query(TDM2 &dm, const SqlPair &sql) : m_dm(dm), m_sql(sql) {}

    Query &bind(const QString &name, const QVariant &value);

    // Runs it and keeps every row; the statement has ended when it returns.
    QList<QSqlRecord> rows();
    std::optional<QSqlRecord> first();
    // Runs a statement without rows; returns the rows it changed (-1 when the driver cannot tell).
    qint64 exec();

private:
    class SqlStatement &run();

    TDM2 &m_dm;
    SqlPair m_sql;
    std::map<QString, QVariant> m_values;
};
