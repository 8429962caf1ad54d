#include "orders/FbaShipmentEvaluator.h"

#include "reports/FlatFileReader.h"
#include "reports/ReportConversions.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"

#include <QSet>
#include <QUuid>

#include <exception>
#include <stdexcept>

namespace Conv = ReportConversions;

namespace {
const QString kType = QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_");
constexpr int kFields = 47; // the last field read is 46

QVariant orNull(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
}

QVariantMap shipmentLine(const FlatRecord &r)
{
    return {{QStringLiteral("shipmentitemid"), r.field(3)},
            {QStringLiteral("orderid"), r.field(0)},
            {QStringLiteral("orderitemid"), r.field(4)},
            {QStringLiteral("shipmentid"), r.field(2)},
            {QStringLiteral("sku"), r.field(13)},
            {QStringLiteral("quantityshipped"), orNull(Conv::number(r.field(15)))},
            {QStringLiteral("itemprice"), orNull(Conv::money(r.field(17)))},
            {QStringLiteral("shippingprice"), orNull(Conv::money(r.field(19)))},
            {QStringLiteral("ShippingDiscount"), orNull(Conv::money(r.field(41)))}};
}

QVariantMap orderItem(const FlatRecord &r, const QDateTime &now)
{
    QVariantMap v{{QStringLiteral("ID"), QUuid::createUuid().toString()},
                  {QStringLiteral("ErstelltDatum"), now},
                  {QStringLiteral("OrderID"), r.field(0)},
                  {QStringLiteral("OrderItemID"), r.field(4)},
                  {QStringLiteral("PurchaseDate"), Conv::date(r.field(6))},
                  {QStringLiteral("PaymentsDate"), Conv::date(r.field(7))},
                  {QStringLiteral("QuantityPurchased"), orNull(Conv::number(r.field(15)))},
                  {QStringLiteral("ItemPrice"), orNull(Conv::money(r.field(17)))},
                  {QStringLiteral("ItemTax"), orNull(Conv::money(r.field(18)))},
                  {QStringLiteral("ShippingPrice"), orNull(Conv::money(r.field(19)))},
                  {QStringLiteral("ShippingTax"), orNull(Conv::money(r.field(20)))},
                  {QStringLiteral("IsPrime"), 0},
                  {QStringLiteral("IsPremiumOrder"), 0},
                  {QStringLiteral("IsBusinessOrder"), 0}};
    const struct
    {
        const char *column;
        int field;
    } texts[] = {{"BuyerEmail", 10},     {"BuyerName", 11},        {"BuyerPhoneNumber", 12},     {"SKU", 13},
                 {"ProductName", 14},    {"OrderCurrency", 16},    {"ShipServiceLevel", 23},     {"RecipientName", 24},
                 {"ShipAddress1", 25},   {"ShipAddress2", 26},     {"ShipAddress3", 27},         {"ShipCity", 28},
                 {"ShipState", 29},      {"ShipPostalCode", 30},   {"ShipCountry", 31},          {"ShipPhoneNumber", 32},
                 {"BuyerAddressFieldOne", 33}, {"BuyerAddressFieldTwo", 34}, {"BuyerCity", 36}, {"BuyerState", 37},
                 {"BuyerPostalCode", 38}, {"BuyerCountryCode", 39}, {"Paketdienst", 42},        {"Paketnummer", 43},
                 {"Fulfillment", 46}};
    for (const auto &t : texts)
        v.insert(QLatin1String(t.column), r.field(t.field));
    return v;
}
} // namespace

FbaShipmentEvaluator::FbaShipmentEvaluator(const Clock &clock, LogBook &log, TDM2 &dm)
    : m_clock(clock), m_log(log), m_dm(dm), m_items(dm)
{
}

void FbaShipmentEvaluator::evaluateReport(const QString &, const QString &reportId, const ReportText &text)
{
    m_log.writelogentry(QStringLiteral("Auswertung beginnt ") + kType);
    auto skippedLine = [&](int line, const QString &orderId, const QString &why) {
        m_log.writelogentry(QStringLiteral("Report ") + LogBook::escaped(reportId) + QStringLiteral(", Zeile ") + QString::number(line)
                            + QStringLiteral(", Order ") + LogBook::escaped(orderId) + QStringLiteral(": ") + LogBook::escaped(why)
                            + QStringLiteral(", Zeile übergangen"));
    };
    auto skipped = [&](const FlatRecord &r, const QString &why) { skippedLine(r.line, r.fields.value(0), why); };

    // The report is read once. Each shipment line is recorded as it comes, found by its id (bound, whatever
    // it holds); the lines of items without an order row are remembered for the order rows, which need the
    // totals over every recorded line of their item and so are written after the last line.
    struct NewItemLine
    {
        int line;
        QString orderId, itemId;
        bool buyerNamed;
        QVariantMap item;        // the order row's values (empty when they did not convert)
        QString conversionError;
    };
    QList<NewItemLine> newItemLines;
    FlatFileReader::forEachDataLine(kType, text, [&](const FlatRecord &r) {
        if (r.fields.size() < kFields)
            return skipped(r, QStringLiteral("Zeile hat nur %1 Felder").arg(r.fields.size()));
        QVariantMap line;
        try {
            line = shipmentLine(r);
        } catch (const Conv::ConversionError &e) {
            return skipped(r, QString::fromUtf8(e.what()));
        }
        const bool known = m_items.shipmentLineExists(r.field(3));
        // A line the database refuses is left out of the totals of its item too.
        if (!known && !oneItem(m_log, reportId, QStringLiteral("Zeile %1").arg(r.line), [&] { m_items.addShipmentLine(line); }))
            return;
        const QString itemId = r.field(4);
        if (m_items.itemExists(itemId))
            return;
        NewItemLine n{r.line, r.field(0), itemId, !r.field(11).isEmpty(), {}, {}};
        if (n.buyerNamed) {
            try {
                n.item = orderItem(r, m_clock.now());
            } catch (const Conv::ConversionError &e) {
                n.conversionError = QString::fromUtf8(e.what());
            }
        }
        newItemLines << n;
    });

    // One row per new order item, its totals over all recorded lines; sum first, then one insert. A line of an
    // item that has its row by now is passed over.
    for (const NewItemLine &n : std::as_const(newItemLines)) {
        if (m_items.itemExists(n.itemId))
            continue;
        m_log.writelogentry(QStringLiteral("Neue FullfillmentOrder ") + LogBook::escaped(n.orderId));
        if (!n.buyerNamed)
            continue; // no buyer name: recorded, no order row
        if (!n.conversionError.isEmpty()) {
            skippedLine(n.line, n.orderId, n.conversionError);
            continue;
        }
        QVariantMap item = n.item;
        if (const std::optional<QSqlRecord> sum = m_items.shipmentTotals(n.itemId)) {
            item.insert(QStringLiteral("QuantityPurchased"), sum->value(QStringLiteral("myquantity")));
            item.insert(QStringLiteral("ItemPrice"), sum->value(QStringLiteral("myitemprice")));
            item.insert(QStringLiteral("ShippingPrice"), sum->value(QStringLiteral("shippingprice")));
            item.insert(QStringLiteral("ShippingDiscount"), sum->value(QStringLiteral("ShippingDiscount")));
        }
        oneItem(m_log, reportId, QStringLiteral("Order ") + n.orderId + QStringLiteral(", Item ") + n.itemId,
                [&] { m_items.addItem(item); });
    }
    m_log.writelogentry(QStringLiteral("Auswertung fertig ") + kType);
}
