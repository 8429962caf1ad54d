#include "orders/OrderItemTable.h"

#include "storage/Query.h"
#include "storage/TDM2.h"

#include <QSet>

namespace {
const QString kItems = QStringLiteral("ImportAmazon");
const SqlPair kKnownItem{QStringLiteral("SELECT OrderItemID FROM ImportAmazon WHERE OrderItemID=:POrderItemID"), {}};
const SqlPair kKnownLine{QStringLiteral("SELECT shipmentitemid FROM apiAmazonTempFBA WHERE shipmentitemid=:PShipmentItemID"), {}};
} // namespace

QList<SqlPair> OrderItemTable::sqlCatalogue()
{
    return {kKnownItem, kKnownLine};
}

bool OrderItemTable::itemExists(const QString &orderItemId)
{
    return Query(m_dm, kKnownItem).bind(QStringLiteral("POrderItemID"), orderItemId).first().has_value();
}

std::optional<QSqlRecord> OrderItemTable::item(const QString &orderItemId)
{
    return Query(m_dm, TDM2::statement(QStringLiteral("querySingleItem"))).bind(QStringLiteral("POrderItemID"), orderItemId).first();
}

QList<QSqlRecord> OrderItemTable::orderRows(const QString &orderId)
{
    return Query(m_dm, TDM2::statement(QStringLiteral("queryOrder"))).bind(QStringLiteral("POrderID"), orderId).rows();
}

void OrderItemTable::addItem(const QVariantMap &values)
{
    m_dm.appendRow(kItems, values);
}

void OrderItemTable::updateItem(const QVariant &orderItemId, const QVariantMap &values)
{
    m_dm.updateRow(kItems, QStringLiteral("OrderItemID"), orderItemId, values);
}

int OrderItemTable::updateOrder(const QString &orderId, const QVariantMap &values)
{
    return m_dm.updateRow(kItems, QStringLiteral("OrderID"), orderId, values);
}

QStringList OrderItemTable::ordersWithoutShipDate()
{
    QStringList ids;
    QSet<QString> seen;
    for (const QSqlRecord &r : Query(m_dm, TDM2::statement(QStringLiteral("queryLatest9Orders"))).rows()) {
        const QString id = r.value(QStringLiteral("OrderID")).toString();
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    }
    return ids;
}

bool OrderItemTable::shipmentLineExists(const QString &shipmentItemId)
{
    return Query(m_dm, kKnownLine).bind(QStringLiteral("PShipmentItemID"), shipmentItemId).first().has_value();
}

void OrderItemTable::addShipmentLine(const QVariantMap &values)
{
    m_dm.appendRow(QStringLiteral("apiAmazonTempFBA"), values);
}

std::optional<QSqlRecord> OrderItemTable::shipmentTotals(const QString &orderItemId)
{
    return Query(m_dm, TDM2::statement(QStringLiteral("querysumFBA"))).bind(QStringLiteral("POrderItemID"), orderItemId).first();
}
