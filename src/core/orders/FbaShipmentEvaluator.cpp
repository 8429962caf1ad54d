/*
 * Evaluates a report of shipped lines in two runs over the same text. The first run records each
 * shipment line that is not yet stored, and the second adds one row for each order item that has
 * none. The runs are separate because an item can be spread over several lines, and its totals are
 * read back from the stored lines. Lines that fail in the first run are remembered by number and
 * left out of the second. A line that cannot be used is logged and passed over, and the evaluation
 * goes on.
 */
#include "orders/FbaShipmentEvaluator.h"
#include "reports/ReportTypes.h"

#include "formats/FlatFileReader.h"
#include "formats/ReportConversions.h"
#include "storage/EvaluationBatch.h"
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

// A missing number becomes a null that still has the type double, so the column is bound as NULL
// and stays distinct from an amount of 0.
QVariant orNull(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
}

// Field numbers count from 0 and follow the report's column order. A ConversionError from an
// amount goes up to the first run, which then skips the line.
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

// Builds the row from a single report line, with a new ID on each call. Quantity and prices are
// therefore those of this line until the second run replaces them with the item's totals.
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
    // Text columns that are copied without conversion. An index added here must stay below
    // kFields, since that is the number of fields checked before a line is used.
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
    auto skipped = [&](const FlatRecord &r, const QString &why) {
        // Uses value(0) because a line can be reported for having too few fields, and value gives
        // an empty default where index 0 does not exist.
        m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(", Zeile ")
                            + QString::number(r.line) + QStringLiteral(", Order ") + r.fields.value(0)
                            + QStringLiteral(": ") + why + QStringLiteral(", Zeile übergangen"));
    };
    auto usable = [&](const FlatRecord &r) {
        // A line with 46 fields ends at index 45, so field 46 could not be read and the line is
        // refused.
        if (r.fields.size() < kFields) {
            skipped(r, QStringLiteral("Zeile hat nur %1 Felder").arg(r.fields.size()));
            return false;
        }
        return true;
    };

    // Grouped into transactions as the listings are: a line's look-up and write per round trip, one commit a batch.
    EvaluationBatch batch(m_dm.nerio().sql(), m_dm.dialect().isSqlite());

    // First run: each shipment line once, found by its id (bound, whatever it holds).
    QSet<int> badLines; // looked up once per line of the second run
    // Line numbers identify a line across both runs because each run reads the same text with the
    // same header.
    FlatFileReader::forEachDataLine(ReportTypes::header(kType), text, [&](const FlatRecord &r) {
        batch.line();
        if (!usable(r)) {
            badLines.insert(r.line);
            return;
        }
        QVariantMap line;
        try {
            line = shipmentLine(r);
        } catch (const Conv::ConversionError &e) {
            skipped(r, QString::fromUtf8(e.what()));
            badLines.insert(r.line);
            return;
        }
        // A line stored earlier is not added again, but it does not count as bad either. The
        // second run still looks at it, so an item that has no row yet can get one.
        const bool known = m_items.shipmentLineExists(r.field(3));
        // A line the database refuses is left out of the totals of its item too.
        if (!known && !oneItem(m_log, reportId, QStringLiteral("Zeile %1").arg(r.line),
                               [&] { m_items.addShipmentLine(line); }))
            badLines.insert(r.line);
    });

    batch.commit(); // the second run sums what the first recorded

    // Second run: one row per new order item, its totals over all recorded lines; sum first, then one insert.
    FlatFileReader::forEachDataLine(ReportTypes::header(kType), text, [&](const FlatRecord &r) {
        if (badLines.contains(r.line))
            return;
        batch.line();
        const QString itemId = r.field(4);
        // For an item with two lines of quantity 2 and 1, the first line writes a row with the
        // total 3, and the second finds that row and stops here.
        if (m_items.itemExists(itemId))
            return;
        m_log.writelogentry(QStringLiteral("Neue FullfillmentOrder ") + r.field(0));
        // The log entry above is already written at this point. As no row is stored, a further
        // line of the same item comes through here again.
        if (r.field(11).isEmpty())
            return; // no buyer name: recorded, no order row
        QVariantMap item;
        // This row also converts dates and taxes, which the first run did not touch, so a line
        // that passed there can still fail here. Its shipment line stays recorded.
        try {
            item = orderItem(r, m_clock.now());
        } catch (const Conv::ConversionError &e) {
            skipped(r, QString::fromUtf8(e.what()));
            return;
        }
        // Inserting under an existing key replaces the value from the single line.
        // ShippingDiscount is not set by orderItem and comes from here alone. Without totals the
        // row keeps the line's own figures.
        if (const std::optional<QSqlRecord> sum = m_items.shipmentTotals(itemId)) {
            item.insert(QStringLiteral("QuantityPurchased"), sum->value(QStringLiteral("myquantity")));
            item.insert(QStringLiteral("ItemPrice"), sum->value(QStringLiteral("myitemprice")));
            item.insert(QStringLiteral("ShippingPrice"), sum->value(QStringLiteral("shippingprice")));
            item.insert(QStringLiteral("ShippingDiscount"), sum->value(QStringLiteral("ShippingDiscount")));
        }
        // The result is not needed here, unlike in the first run, because no later step depends on
        // this row.
        oneItem(m_log, reportId, QStringLiteral("Order ") + r.field(0) + QStringLiteral(", Item ") + itemId,
                [&] { m_items.addItem(item); });
    });
    // Comes before the closing log entry, so the report is noted as finished after its last rows
    // are committed.
    batch.commit();
    m_log.writelogentry(QStringLiteral("Auswertung fertig ") + kType);
}
