#pragma once
// The orders subsystem's access to ImportAmazon and apiAmazonTempFBA: its statements and typed calls.

#include "storage/SqlDialect.h"

#include <QList>
#include <QSqlRecord>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class TDM2;

// Every read and write of the order rows goes through here; each call binds its own values.
class OrderItemTable
{
public:
    explicit OrderItemTable(TDM2 &dm) : m_dm(dm) {}

    // Every statement of the gateway (SQL Server and SQLite), for the checks of their grammar.
    static QList<SqlPair> sqlCatalogue();

    bool itemExists(const QString &orderItemId);
    // The item's row, all columns.
    std::optional<QSqlRecord> item(const QString &orderItemId);
    // Every row of that order.
    QList<QSqlRecord> orderRows(const QString &orderId);
    // A new row with the defaults of a new row, then the values.
    void addItem(const QVariantMap &values);
    void updateItem(const QVariant &orderItemId, const QVariantMap &values);
    // Every row of that order; returns the rows changed.
    int updateOrder(const QString &orderId, const QVariantMap &values);
    // Only what the rows lack: each value goes where its column is NULL (or an empty text), never over a value.
    // By order (OrderID) or by item (OrderItemID); returns the rows changed.
    int fillOrder(const QString &orderId, const QVariantMap &values) { return fill(QStringLiteral("OrderID"), orderId, values); }
    int fillItem(const QString &orderItemId, const QVariantMap &values) { return fill(QStringLiteral("OrderItemID"), orderItemId, values); }
    // The statement fill() sends for these columns (the program's own names, never data).
    static QString fillStatement(const QString &keyColumn, const QStringList &columns);
    // Orders whose rows still lack the order's data, oldest first, each once.
    QStringList ordersWithoutShipDate();
    // Unshipped orders whose rows still lack the buyer's data, oldest first, each once.
    QStringList ordersWithoutBuyer();

    // ---- FBA shipments ----
    bool shipmentLineExists(const QString &shipmentItemId);
    void addShipmentLine(const QVariantMap &values);
    // The totals of an item's recorded shipment lines (myquantity, myitemprice, shippingprice, ShippingDiscount).
    std::optional<QSqlRecord> shipmentTotals(const QString &orderItemId);

private:
    int fill(const QString &keyColumn, const QString &key, const QVariantMap &values);

    TDM2 &m_dm;
};
