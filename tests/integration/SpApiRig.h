/*
 * Runs the same subsystems with the sandbox speaking SP-API, and checks both the imported rows and
 * the requests made on the way. The free functions build scenario reports and orders, which go to
 * the sandbox through SpRig's constructor. After a pass, items() shows the staging rows, while
 * requests(), count() and conformsToTheModels() work from the sandbox's request log, which is read
 * again at each call.
 */
#pragma once
// The SP-API rig: the sandbox in SP-API mode, the scenario's orders in MWS's form, the requests it saw.

#include "SandboxRig.h"
#include "SpApiModels.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace spapirig {
inline QString day(int d, int h)
{
    // Both numbers are padded to two digits: day(5, 8) gives "2024-05-05T08:00:00+00:00".
    return QStringLiteral("2024-05-%1T%2:00:00+00:00").arg(d, 2, 10, QLatin1Char('0')).arg(h, 2, 10, QLatin1Char('0'));
}

inline const QString kLite = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITE_");
// A header line and one listing, separated by tabs and ended by CR LF. The price has a decimal
// comma and the SKU an umlaut, so both number format and encoding matter when it is read.
inline const QString kLiteText = QStringLiteral("Händler-SKU\tMenge\tPreis\tProdukt-ID\r\nBecher-ä\t3\t12,50\t4006381333931\r\n");

// A scenario order in MWS's form with its items, as the sandbox's orders.json holds it.
inline QJsonObject scenarioOrder(const QString &id, const QJsonArray &items, const QJsonObject &extra = {})
{
    // The ship dates are UTC but follow German days: in summer time 22:00Z on 5 May is midnight at
    // the start of 6 May, and 21:59:59Z on 7 May is the last second of that day. The order total
    // is a fixed text and is not added up from the items.
    QJsonObject o{{"AmazonOrderId", id},
                  {"PurchaseDate", "2024-05-05T07:00:00Z"},
                  {"LastUpdateDate", "2024-05-05T07:30:00Z"},
                  {"OrderStatus", "Unshipped"},
                  {"FulfillmentChannel", "MFN"},
                  {"ShipmentServiceLevelCategory", "Standard"},
                  {"EarliestShipDate", "2024-05-05T22:00:00Z"},
                  {"LatestShipDate", "2024-05-07T21:59:59Z"},
                  {"IsPrime", true},
                  {"BuyerEmail", "k@marketplace.amazon.de"},
                  {"BuyerName", "Jörg Übel"},
                  {"ShippingAddress", QJsonObject{{"Name", "Jörg Übel"}, {"AddressLine1", "Hauptstraße 1"}, {"City", "Köln"},
                                                  {"PostalCode", "50667"}, {"CountryCode", "DE"}}},
                  {"OrderTotal", QJsonObject{{"CurrencyCode", "EUR"}, {"Amount", "25.80"}}},
                  {"Items", items}};
    // A key in extra replaces the whole value, so a changed address must be given complete.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}
inline QJsonObject scenarioItem(const QString &id, const QString &sku, int quantity, const QString &price)
{
    // The prices are plain strings without a currency, unlike the OrderTotal of the order, which
    // is an object with both.
    return {{"OrderItemId", id}, {"SellerSKU", sku}, {"Title", QString(QStringLiteral("Becher ") + sku)}, {"QuantityOrdered", quantity}, {"ItemPrice", price},
            {"ShippingPrice", "0.00"}};
}

// A SandboxRig switched to SP-API by its last argument; the reports and orders it is given are all
// in place before the first request.
struct SpRig : SandboxRig
{
    // By default there is one listings report, "601", and no orders. An empty list of orders
    // becomes an empty object, without an "orders" key.
    explicit SpRig(const QList<ScenarioReport> &reports = {{"601", kLite, day(5, 8), kLiteText}}, const QJsonArray &orders = {},
                   const QMap<QString, QByteArray> &extra = {})
        : SandboxRig(reports, orders.isEmpty() ? QJsonObject{} : QJsonObject{{"orders", orders}}, extra, AmazonApi::SpApi)
    {
    }
    QStringList items()
    {
        // The last column is 1 or 0 for whether a latest ship date was stored, which keeps its
        // text form out of the comparison. The ORDER BY gives the rows a fixed order whatever the
        // import did first.
        return tableRows(dm.nerio().database(),
                         QStringLiteral("SELECT OrderID, OrderItemID, SKU, QuantityPurchased, ItemPrice, BuyerEmail, RecipientName, ShipCity, "
                                        "OrderStatus, Fulfillment, IsPrime, LatestShipDate IS NOT NULL FROM ImportAmazon ORDER BY OrderItemID"));
    }
    // The requests the sandbox saw, as requests.log holds them.
    QList<QJsonObject> requests() const
    {
        // The log has one JSON object per line. Its final line break leaves an empty piece after
        // the split, which is skipped; a log that does not exist yet gives an empty list.
        QList<QJsonObject> out;
        for (const QByteArray &l : fixtureFile(dir.path() + QStringLiteral("/received/requests.log")).split('\n'))
            if (!l.isEmpty())
                out << QJsonDocument::fromJson(l).object();
        return out;
    }
    int count(const QString &operation) const
    {
        // Compares the whole action name, so no separator is needed here.
        int n = 0;
        for (const QJsonObject &o : requests())
            n += o.value(QStringLiteral("action")).toString() == operation ? 1 : 0;
        return n;
    }
    static QByteArray fixtureFile(const QString &path)
    {
        // A file that cannot be opened reads as empty, so a caller cannot tell it from an empty
        // one.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString storedText(const QString &id)
    {
        // The text as stored after the download; a report without a row gives an empty string.
        return scalar(QStringLiteral("SELECT ReportTEXT FROM apiAmazonReportList WHERE ReportID='%1'").arg(id)).toString();
    }
    // Every SP-API request of the rig, valid against the operation in Amazon's model.
    void conformsToTheModels()
    {
        // NERIO_FIXTURES has to be defined by the build as a string literal, since it is joined
        // with the path at compile time.
        const SpApiModels models(QStringLiteral(NERIO_FIXTURES "/spapi/models"));
        QList<SpApiModels::Request> asked;
        for (const QJsonObject &o : requests()) {
            // The token request belongs to the login service and not to an SP-API operation, so it
            // is passed over, as are paths that start with "/_".
            const QString path = o.value(QStringLiteral("path")).toString();
            if (path == QLatin1String("/auth/o2/token") || path.startsWith(QLatin1String("/_")))
                continue;
            // the answer too, where it is JSON: the sandbox must answer as the model says Amazon does
            asked.append({o.value(QStringLiteral("method")).toString(), path, o.value(QStringLiteral("query")).toString(),
                          o.value(QStringLiteral("body")).toString(), o.value(QStringLiteral("status")).toInt(),
                          o.value(QStringLiteral("response")).toString()});
        }
        // Without this a rig that sent nothing would pass with nothing checked.
        QVERIFY(!asked.isEmpty());
        const QStringList problems = models.check(asked); // one run of the oracle for all of them
        // Answers come back in the order of the requests: problems.at(i) speaks of asked.at(i),
        // and an empty text means it conforms. The first one that is not empty ends the check,
        // named by method and path.
        for (int i = 0; i < problems.size(); ++i)
            QVERIFY2(problems.at(i).isEmpty(), qPrintable(asked.at(i).method + QLatin1Char(' ') + asked.at(i).path + QStringLiteral(": ")
                                                          + problems.at(i)));
    }
};
} // namespace spapirig
using namespace spapirig;
