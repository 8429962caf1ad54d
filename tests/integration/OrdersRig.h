/*
 * Prepares order reports and orders for the import and reads back the staging rows that come of
 * them. A test either stores a report text with report() or hands order data to the sandbox
 * through the constructor, runs the subsystem it is about, and checks item(), items(), evaluated()
 * or requests(). The free functions build the matching input texts and JSON, with defaults that a
 * test overrides where it needs to.
 */
#pragma once
// The orders' rig: the subsystems against the MWS sandbox (in the test's process) on an embedded Nerio database,
// with the helpers that write reports and orders (shared by the orders' test programs).
#include "TestSupport.h"
#include "SandboxRig.h"

#include "orders/OrderFields.h"
#include "shell/Progress.h"

#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <functional>

namespace {
// Report types in MWS's spelling, underscores included, as report() stores them. Being in an
// unnamed namespace, each test program has its own copies.
const QString kXml = QStringLiteral("_GET_ORDERS_DATA_");
const QString kFlat = QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_");
const QString kAll = QStringLiteral("_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_");
const QString kFba = QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_");

// A struct, so the members of SandboxRig stay public to the tests as well.
struct OrdersRig : SandboxRig
{
    // The first argument of SandboxRig, its list of scenario reports, stays empty: reports come in
    // through report() instead.
    explicit OrdersRig(const QJsonObject &orderData = {}, const QMap<QString, QByteArray> &extra = {})
        : SandboxRig({}, orderData, extra)
    {
    }

    // A downloaded report waiting for the pass.
    void report(const QString &id, const QString &type, const QString &text, int minute = 0)
    {
        // The two times lie 30 seconds apart: minute 5 gives 09:05:00 and 09:05:30. Give several
        // reports different minutes to put them in a definite order; the minute must stay within 0
        // to 59.
        insertRow(id, type, QDateTime(QDate(2024, 5, 5), QTime(9, minute)), QDateTime(QDate(2024, 5, 5), QTime(9, minute, 30)), text);
    }
    QVariantMap item(const QString &orderItemId)
    {
        QSqlQuery q(dm.nerio().database());
        q.prepare(QStringLiteral("SELECT * FROM ImportAmazon WHERE OrderItemID=?"));
        q.addBindValue(orderItemId);
        q.exec();
        // Stays empty if there is no such item, so looking up a field then gives an invalid
        // QVariant just as an unknown field name does. With several matching rows, the first one
        // counts.
        QVariantMap out;
        if (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                out.insert(q.record().fieldName(i), q.value(i));
        return out;
    }
    int count(const QString &sql) { return scalar(sql).toInt(); }
    int items() { return count(QStringLiteral("SELECT count(*) FROM ImportAmazon")); }
    bool evaluated(const QString &id)
    {
        // An unknown report and a NULL mark both convert to 0 and so count as not evaluated.
        return scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='%1'").arg(id)).toInt() == 1;
    }
    int requests(const QString &action)
    {
        int n = 0;
        for (const QString &a : actions())
            n += a.startsWith(action + QLatin1Char(' ')) ? 1 : 0;
        return n;
    }
    void addItem(const QString &orderId, const QString &itemId, const QVariantMap &more = {})
    {
        // Puts a row in place without going through a report. The ID follows from the item, "{I1}"
        // for item "I1", so it is predictable and must not be used twice; keys in more replace
        // these three defaults.
        QVariantMap v{{"OrderID", orderId}, {"OrderItemID", itemId}, {"ID", QStringLiteral("{%1}").arg(itemId)}};
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            v.insert(it.key(), it.value());
        dm.appendRow(QStringLiteral("ImportAmazon"), v);
    }
};

// An XML order report with one message per order and the given items.
inline QString orderReport(const QList<QPair<QString, QStringList>> &orders, bool withOrderDate = true)
{
    // The declaration names no encoding, which in XML means UTF-8. The buyer's name has letters
    // outside ASCII, so the text must be turned into bytes as UTF-8.
    QString x = QStringLiteral("<?xml version=\"1.0\"?><AmazonEnvelope><MessageType>OrderReport</MessageType>");
    int message = 0;
    for (const auto &o : orders) {
        // Messages are numbered from 1 through the whole report, in the order of the list.
        x += QStringLiteral("<Message><MessageID>%1</MessageID><OrderReport><AmazonOrderID>%2</AmazonOrderID>").arg(++message).arg(o.first);
        // Without the date the element is left out altogether, not written empty.
        if (withOrderDate)
            x += QStringLiteral("<OrderDate>2024-05-04T10:00:00+00:00</OrderDate>");
        x += QStringLiteral("<BillingData><BuyerName>Jörg Groß</BuyerName></BillingData>");
        // One arg() fills both places, so item "7" gets SKU "S-7". Each item has quantity 1 and
        // two price components, 19.99 for the goods and 4.90 for shipping.
        for (const QString &item : o.second)
            x += QStringLiteral("<Item><AmazonOrderItemCode>%1</AmazonOrderItemCode><SKU>S-%1</SKU><Quantity>1</Quantity>"
                                "<ItemPrice><Component><Type>Principal</Type><Amount currency=\"EUR\">19.99</Amount></Component>"
                                "<Component><Type>Shipping</Type><Amount currency=\"EUR\">4.90</Amount></Component></ItemPrice></Item>")
                     .arg(item);
        x += QStringLiteral("</OrderReport></Message>");
    }
    return x + QStringLiteral("</AmazonEnvelope>");
}

inline QJsonObject sandboxOrder(const QString &id, const QJsonObject &more = {})
{
    QJsonObject o{{"AmazonOrderId", id},           {"PurchaseDate", "2024-05-04T10:00:00Z"},
                  {"LastUpdateDate", "2024-05-04T11:00:00Z"}, {"OrderStatus", "Unshipped"},
                  {"FulfillmentChannel", "MFN"},   {"ShipServiceLevel", "Std DE Dom_1"},
                  {"LatestShipDate", "2024-05-06T23:59:59Z"}, {"EarliestShipDate", "2024-05-04T00:00:00Z"},
                  {"IsPrime", true},               {"IsPremiumOrder", false},
                  {"IsBusinessOrder", false}};
    // Replaces whole top-level values; a nested object given in more is not merged with a default.
    for (auto it = more.begin(); it != more.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// An FBA shipments line: 48 fields of the published layout.
inline QString fbaLine(const QString &order, const QString &shipmentItem, const QString &item, const QString &qty,
                const QString &price, const QString &buyer = QStringLiteral("Jörg"))
{
    // All 48 fields start empty and are joined with 47 tabs, so a field left unset still holds its
    // column and the positions behind it do not shift.
    QStringList f(48);
    f[0] = order;
    // The shipment number is derived from the shipment item, so lines with different items belong
    // to different shipments.
    f[2] = QStringLiteral("SHIP-") + shipmentItem;
    f[3] = shipmentItem;
    f[4] = item;
    f[6] = QStringLiteral("2024-05-03T10:00:00+00:00");
    f[7] = QStringLiteral("2024-05-03T11:00:00+00:00");
    f[10] = QStringLiteral("a@b.de");
    f[11] = buyer;
    f[13] = QStringLiteral("SKU1");
    f[14] = QStringLiteral("Becher");
    f[15] = qty;
    f[16] = QStringLiteral("EUR");
    f[17] = price;
    // This amount has a decimal comma and the next one a decimal point, so a reader of the line
    // has to cope with both.
    f[18] = QStringLiteral("1,50");
    f[19] = QStringLiteral("0.00");
    f[41] = QStringLiteral("0");
    f[42] = QStringLiteral("DHL");
    f[43] = QStringLiteral("00340434161094042557");
    f[46] = QStringLiteral("AFN");
    return f.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
}
inline QString fbaHeader()
{
    // As wide as a data line, but just the first column has a name; the others can be found by
    // position alone.
    QStringList f(48);
    f[0] = QStringLiteral("amazon-order-id");
    return f.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
}
} // namespace
