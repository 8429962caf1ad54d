#pragma once
// What the program must still know after a restart (page chains, marks, back-offs, quota copies), in a table of its own.

#include "storage/SqlDialect.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

class TDM2;

// Values by key in apiAmazonZustand, created by the schema upgrade. A key names its owner ("orders.list",
// "quota.searchOrders"); a value is a JSON object. Values read once are kept in memory, so a pass that asks
// again costs no round trip; a write goes to the database at once.
class KeptState
{
public:
    explicit KeptState(TDM2 &dm) : m_dm(dm) {}

    static QList<SqlPair> sqlCatalogue();

    // The stored object; empty when none was stored (the first start) or the table is missing.
    QJsonObject value(const QString &key);
    // Throws DbError as any write does.
    void setValue(const QString &key, const QJsonObject &value);
    // For what only spares requests (a quota copy): a failed write is lost, the work goes on.
    void setValueQuietly(const QString &key, const QJsonObject &value);
    // Forgets what was read (the database was switched).
    void reload() { m_cache.clear(); }

private:
    TDM2 &m_dm;
    QHash<QString, QJsonObject> m_cache;
};
