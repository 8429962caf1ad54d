/*
 * Holds the SQL for the order rows and the recorded shipment lines, and runs it through TDM2.
 * Statements come from three places: constants here, named ones asked from TDM2, and the fill
 * statements, which are put together from the columns at hand. Values are bound as parameters,
 * while table and column names stand in the text itself. Plain updates overwrite what is there;
 * filling keeps its condition inside the SQL, so the test for a lacking value and the write are
 * one statement.
 */
#include "orders/OrderItemTable.h"

#include "storage/Query.h"
#include "storage/TDM2.h"

#include "storage/TableDefinitions.h"

#include <QSet>

#include <stdexcept>

namespace {
const QString kItems = QStringLiteral("ImportAmazon");
const SqlPair kKnownItem{QStringLiteral("SELECT OrderItemID FROM ImportAmazon WHERE OrderItemID=:POrderItemID"), {}};
// Orders whose rows still wait for buyer and address to confirm their shipment (Pending when listed, or the
// role for buyer data granted late: Amazon does not list an order again for that).
const SqlPair kWithoutBuyer{QStringLiteral("SELECT TOP 1000 OrderID FROM ImportAmazon WHERE BuyerEmail IS NULL AND OrderID IS NOT NULL "
                                          "AND OrderStatus IN ('Unshipped', 'PartiallyShipped') AND ShipmentSended IS NULL "
                                          "ORDER BY ErstelltDatum"),
                            QStringLiteral("SELECT OrderID FROM ImportAmazon WHERE BuyerEmail IS NULL AND OrderID IS NOT NULL "
                                           "AND OrderStatus IN ('Unshipped', 'PartiallyShipped') AND ShipmentSended IS NULL "
                                           "ORDER BY ErstelltDatum LIMIT 1000")};
const SqlPair kKnownLine{QStringLiteral("SELECT shipmentitemid FROM apiAmazonTempFBA WHERE shipmentitemid=:PShipmentItemID"), {}};
} // namespace

QList<SqlPair> OrderItemTable::sqlCatalogue()
{
    // The text of a fill statement depends on its columns, so one sample for each key column
    // stands in the list for the rest.
    return {kKnownItem, kKnownLine, kWithoutBuyer,
            {fillStatement(QStringLiteral("OrderID"), {QStringLiteral("BuyerEmail"), QStringLiteral("ShipPostalCode")}), {}},
            {fillStatement(QStringLiteral("OrderItemID"), {QStringLiteral("ItemPrice"), QStringLiteral("ProductName")}), {}}};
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
    // The key is a QVariant, so a key read from a row can be handed back without conversion.
    // Values replace what is stored, unlike in fillItem.
    m_dm.updateRow(kItems, QStringLiteral("OrderItemID"), orderItemId, values);
}

int OrderItemTable::updateOrder(const QString &orderId, const QVariantMap &values)
{
    return m_dm.updateRow(kItems, QStringLiteral("OrderID"), orderId, values);
}

QString OrderItemTable::fillStatement(const QString &keyColumn, const QStringList &columns)
{
    // For a text column BuyerEmail the SET part becomes BuyerEmail=CASE WHEN (BuyerEmail IS NULL
    // OR BuyerEmail='') THEN :PBuyerEmail ELSE BuyerEmail END. At least one column is needed, or
    // SET and the last bracket would stay empty; fill() returns earlier in that case.
    const TableDefinitions::Table *table = TableDefinitions::find(kItems);
    QStringList sets, lacking;
    for (const QString &c : columns) {
        const TableDefinitions::Column *column = nullptr;
        for (const TableDefinitions::Column &d : table->columns)
            if (c == QLatin1String(d.name))
                column = &d;
        // Column names go into the SQL text unbound, so a name the table definition does not know
        // stops here. The key column is not checked; fill() gets it from its two wrappers in the
        // header.
        if (!column)
            throw std::invalid_argument("fillStatement: unknown column");
        // Other types are tested for NULL alone. SQL Server converts '' to 0 when it compares it
        // with a number, so a stored 0 would count as lacking and be overwritten.
        const bool text = column->type == TableDefinitions::Type::Text || column->type == TableDefinitions::Type::LongText;
        const QString empty = text ? QStringLiteral("(%1 IS NULL OR %1='')").arg(c) : QStringLiteral("%1 IS NULL").arg(c);
        sets << QStringLiteral("%1=CASE WHEN %2 THEN :P%1 ELSE %1 END").arg(c, empty);
        lacking << empty;
    }
    // The joined conditions keep complete rows out of the update and out of its row count. A row
    // lacking one of two columns is updated, and the CASE writes the other column's own value
    // back.
    return QStringLiteral("UPDATE ImportAmazon SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + keyColumn
           + QStringLiteral("=:PKey AND (") + lacking.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

int OrderItemTable::fill(const QString &keyColumn, const QString &key, const QVariantMap &values)
{
    QStringList columns;
    // NULL and empty texts have nothing to fill in and are dropped. A numeric 0 is a value and
    // stays.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!it.value().isNull() && !(it.value().typeId() == QMetaType::QString && it.value().toString().isEmpty()))
            columns << it.key();
    if (columns.isEmpty())
        return 0;
    Query q(m_dm, {fillStatement(keyColumn, columns), {}});
    q.bind(QStringLiteral("PKey"), key);
    // The names bound here must match the :P plus column name that fillStatement writes, and the
    // same column list has to serve both.
    for (const QString &c : columns)
        q.bind(QStringLiteral("P") + c, m_dm.fitValue(kItems, c, values.value(c)));
    return int(q.exec());
}

QStringList OrderItemTable::ordersWithoutShipDate()
{
    QStringList ids;
    QSet<QString> seen;
    // An order has a row for each of its items and can come up several times. The set drops the
    // repeats while the list keeps the query's order: A, A, B gives A, B.
    for (const QSqlRecord &r : Query(m_dm, TDM2::statement(QStringLiteral("queryLatest9Orders"))).rows()) {
        const QString id = r.value(QStringLiteral("OrderID")).toString();
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    }
    return ids;
}

QStringList OrderItemTable::ordersWithoutBuyer()
{
    QStringList ids;
    QSet<QString> seen;
    // The limit of 1000 in the statement counts rows, not orders, so fewer ids can come back
    // although more orders are waiting.
    for (const QSqlRecord &r : Query(m_dm, kWithoutBuyer).rows()) {
        const QString id = r.value(0).toString();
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
