/*
 * Turns an XML order report into new table rows, one for each item code not stored yet. The text
 * is joined, cleared of characters XML forbids and parsed; then the messages with new items are
 * collected, their GetOrder answers fetched together, and each row is built from the report,
 * overlaid with the answer and inserted. Two maps keyed by report id live on between passes: one
 * counts failed parses, the other keeps fetched answers, so a pass that stopped half-way need not
 * ask for them again. An item with an unreadable value costs just its own row.
 */
#include "orders/OrderReportEvaluator.h"

#include "formats/ShallowXml.h"
#include "orders/OrderFields.h"
#include "orders/Orders.h"
#include "formats/ReportConversions.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"

#include <QDomDocument>

#include "shell/Progress.h"
#include <QUuid>

#include <stdexcept>

using OrderFields::child;
using OrderFields::children;
using OrderFields::text;
namespace Conv = ReportConversions;

namespace {
QVariant money(const QString &t)
{
    const std::optional<double> v = Conv::money(t);
    // An unreadable amount becomes a NULL of type double. That is still a valid QVariant, which
    // matters to callers that test isValid().
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
}

// The last component of that type wins, as the report's own order gives.
QVariant component(const QDomElement &list, const QString &type)
{
    QVariant out;
    bool found = false;
    // The children's own names are not looked at, just their Type. Two Principal components of
    // 10.00 and 12.00 give 12.00, not 22.00.
    for (QDomElement c = list.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        if (text(c, QStringLiteral("Type")) == type) {
            out = money(text(c, QStringLiteral("Amount")));
            found = true;
        }
    // An invalid QVariant says that no such component exists, and the caller then leaves the
    // column out. A component without a readable amount gives a valid NULL instead, which is
    // written.
    return found ? out : QVariant();
}

// The report's columns of one new item.
QVariantMap reportColumns(const QDomElement &report, const QDomElement &item, const QDateTime &now)
{
    QVariantMap v;
    v.insert(QStringLiteral("ID"), QUuid::createUuid().toString());
    v.insert(QStringLiteral("OrderID"), text(report, QStringLiteral("AmazonOrderID")));
    v.insert(QStringLiteral("OrderItemID"), text(item, QStringLiteral("AmazonOrderItemCode")));
    // A date that does not convert leaves by exception before anything is stored. The value serves
    // PaymentsDate as well.
    const QDateTime purchased = Conv::date(text(report, QStringLiteral("OrderDate")));
    v.insert(QStringLiteral("PurchaseDate"), purchased);
    // This column is set in every case: 9 stays when the text reads as neither true nor false.
    // addOrderColumns replaces it if the GetOrder answer has the element.
    int prime = 9;
    if (const auto f = Conv::flag(text(report, QStringLiteral("IsPrime"))))
        prime = *f ? 1 : 0;
    v.insert(QStringLiteral("IsPrime"), prime);
    if (const auto f = Conv::flag(text(report, QStringLiteral("IsPremiumOrder"))))
        v.insert(QStringLiteral("IsPremiumOrder"), *f ? 1 : 0);
    v.insert(QStringLiteral("ErstelltDatum"), now);
    const struct
    {
        const char *column, *path;
    } texts[] = {{"BuyerEmail", "BillingData/BuyerEmailAddress"},
                 {"BuyerPhoneNumber", "BillingData/BuyerPhoneNumber"},
                 {"BuyerName", "BillingData/BuyerName"},
                 {"BuyerCity", "BillingData/Address/City"},
                 {"BuyerPostalCode", "BillingData/Address/PostalCode"},
                 {"BuyerState", "BillingData/Address/StateOrRegion"},
                 {"BuyerAddressFieldOne", "BillingData/Address/AddressFieldOne"},
                 {"BuyerAddressFieldTwo", "BillingData/Address/AddressFieldTwo"},
                 {"BuyerCountryCode", "BillingData/Address/CountryCode"},
                 {"FulfillmentMethod", "FulfillmentData/FulfillmentMethod"},
                 {"ShipServiceLevel", "FulfillmentData/FulfillmentServiceLevel"},
                 {"ShipPhoneNumber", "FulfillmentData/Address/PhoneNumber"},
                 {"RecipientName", "FulfillmentData/Address/Name"},
                 {"ShipAddress1", "FulfillmentData/Address/AddressFieldOne"},
                 {"ShipAddress2", "FulfillmentData/Address/AddressFieldTwo"},
                 {"ShipCity", "FulfillmentData/Address/City"},
                 {"ShipPostalCode", "FulfillmentData/Address/PostalCode"},
                 {"ShipState", "FulfillmentData/Address/StateOrRegion"},
                 {"ShipCountry", "FulfillmentData/Address/CountryCode"}};
    // A missing element reads as an empty text and is stored as one, so these columns are always
    // in the map. OrderItemTable's fill treats an empty text as lacking and can still complete it
    // later.
    for (const auto &t : texts)
        v.insert(QLatin1String(t.column), text(report, QLatin1String(t.path)));
    v.insert(QStringLiteral("OrderCurrency"), QStringLiteral("EUR"));
    v.insert(QStringLiteral("PaymentsDate"), purchased);
    v.insert(QStringLiteral("SKU"), text(item, QStringLiteral("SKU")));
    v.insert(QStringLiteral("ProductName"), text(item, QStringLiteral("Title")));
    const std::optional<double> quantity = Conv::number(text(item, QStringLiteral("Quantity")));
    v.insert(QStringLiteral("QuantityPurchased"), quantity ? QVariant(*quantity) : QVariant(QMetaType::fromType<double>()));
    const QVariant price = component(child(item, QStringLiteral("ItemPrice")), QStringLiteral("Principal"));
    // Without this test an absent component would be put into the map as an empty value instead of
    // leaving the column to its default.
    if (price.isValid())
        v.insert(QStringLiteral("ItemPrice"), price);
    const QVariant shipping = component(child(item, QStringLiteral("ItemPrice")), QStringLiteral("Shipping"));
    if (shipping.isValid())
        v.insert(QStringLiteral("ShippingPrice"), shipping);
    const QVariant commission = component(child(item, QStringLiteral("ItemFees")), QStringLiteral("Commission"));
    if (commission.isValid())
        v.insert(QStringLiteral("KostenAmazon"), commission);
    if (!child(item, QStringLiteral("IsAmazonInvoiced")).isNull())
        if (const auto f = Conv::flag(text(item, QStringLiteral("IsAmazonInvoiced"))))
            v.insert(QStringLiteral("IsAmazonInvoiced"), *f ? 1 : 0);
    return v;
}

// The GetOrder columns, each only when its element is there and converts; a failure is logged and leaves
// that column out.
void addOrderColumns(QVariantMap &v, const QDomElement &order, LogBook &log)
{
    enum Kind { Date, Text, Prime, Flag };
    const struct
    {
        const char *element, *column;
        Kind kind;
    } columns[] = {{"LatestShipDate", "LatestShipDate", Date},
                   {"OrderStatus", "OrderStatus", Text},
                   {"EarliestShipDate", "EarliestShipDate", Date},
                   {"FulfillmentChannel", "Fulfillment", Text},
                   {"IsPrime", "IsPrime", Prime},
                   {"EarliestDeliveryDate", "EarliestDeliveryDate", Date},
                   {"LatestDeliveryDate", "LatestDeliveryDate", Date},
                   {"ShipServiceLevel", "ShipServiceLevel", Text},
                   {"IsPremiumOrder", "IsPremiumOrder", Flag},
                   {"IsBusinessOrder", "IsBusinessOrder", Flag},
                   {"LastUpdateDate", "LastUpdateDate", Date}};
    // Inserting replaces a value the report gave under the same column, as with IsPrime,
    // IsPremiumOrder and ShipServiceLevel. Absent elements are passed over, so the report's value
    // stands there.
    for (const auto &c : columns) {
        const QDomElement e = child(order, QLatin1String(c.element));
        if (e.isNull())
            continue;
        const QString t = e.text();
        // The try block encloses a single column, so one bad date does not cost the others.
        // OrderFields::orderColumns works the other way and gives up the whole map.
        try {
            switch (c.kind) {
            case Date: v.insert(QLatin1String(c.column), Conv::date(t)); break;
            case Text: v.insert(QLatin1String(c.column), t); break;
            case Prime: v.insert(QLatin1String(c.column), t.toLower() == QLatin1String("true") ? 1 : 0); break;
            case Flag:
                // An unreadable flag leaves standing what reportColumns put there. Prime above
                // writes 0 for any text but "true".
                if (const auto f = Conv::flag(t))
                    v.insert(QLatin1String(c.column), *f ? 1 : 0);
                break;
            }
        } catch (const std::exception &) {
            log.writelogentry(QStringLiteral("Problem bei ") + QLatin1String(c.element));
        }
    }
}
} // namespace

OrderReportEvaluator::OrderReportEvaluator(Orders &orders, const Clock &clock, LogBook &log, TDM2 &dm)
    : m_orders(orders), m_clock(clock), m_log(log), m_dm(dm), m_items(dm)
{
}

namespace {
bool xmlChar(uint c)
{
    // These are the ranges XML 1.0 allows. Surrogates (D800 to DFFF), FFFE, FFFF and control
    // characters other than tab, line feed and carriage return fall outside; 0x1A, for instance,
    // gives false.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}
} // namespace

QByteArray OrderReportEvaluator::withoutForbiddenCharacters(const QByteArray &xml, QMap<QString, int> *dropped)
{
    // Buyer-entered fields carry control characters that XML 1.0 forbids, as references ("&#x1A;") or raw:
    // they are left out, counted by the message they stand in.
    QByteArray out;
    // The scan works on bytes. That suits UTF-8, where the bytes of a multi-byte character are all
    // 0x80 or above and cannot be taken for '<', '&' or a control character. dropped must not be
    // null, since it is written to without a test.
    out.reserve(xml.size());
    QString message;
    const qsizetype n = xml.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = xml.at(i);
        if (c == '<' && QByteArrayView(xml).sliced(i).startsWith("<MessageID>")) {
            // 11 is the length of "<MessageID>". For "<MessageID>7</MessageID>" at i = 0 the next
            // '<' is at 12, which gives "7". An id with no end nearby is not taken over, so counts
            // keep going to the message before. The tag itself is still copied below.
            const qsizetype end = xml.indexOf('<', i + 11);
            if (end > 0 && end - i < 64)
                message = QString::fromUtf8(xml.mid(i + 11, end - i - 11)).trimmed();
        } else if (c == '&' && i + 2 < n && xml.at(i + 1) == '#') {
            const qsizetype semi = xml.indexOf(';', i + 2);
            // The length limit keeps a stray "&#" from pairing with a semicolon far away. "&#x1A;"
            // has its semicolon 5 places on; its digits "x1A" read as 26, which is forbidden.
            if (semi > 0 && semi - i <= 12) {
                const QByteArray digits = xml.mid(i + 2, semi - i - 2);
                bool ok = false;
                const uint code = digits.startsWith('x') || digits.startsWith('X') ? digits.mid(1).toUInt(&ok, 16)
                                                                                    : digits.toUInt(&ok, 10);
                if (ok && !xmlChar(code)) {
                    ++(*dropped)[message];
                    // Moves to the semicolon so that the loop's own step goes past it and the
                    // whole reference is gone. An allowed reference, or one that is no number,
                    // falls through and is copied unchanged.
                    i = semi;
                    continue;
                }
            }
        } else if ((uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            ++(*dropped)[message];
            continue;
        }
        out.append(c);
    }
    return out;
}

void OrderReportEvaluator::evaluateReport(const QString &, const QString &reportId, const ReportText &text)
{
    QByteArray xml;
    xml.reserve(text.size());
    text.forEachPiece([&xml](QStringView piece) { xml += piece.toUtf8(); });
    QMap<QString, int> dropped;
    // Has to come before the parse: a single forbidden character makes the document not
    // well-formed, and the whole report would be refused for it.
    xml = withoutForbiddenCharacters(xml, &dropped);
    ShallowXml::require(xml);
    QDomDocument doc;
    QString error;
    if (!doc.setContent(xml, &error)) {
        // Retried at the next passes; after the third it is set aside, so it does not come every minute for 30 days.
        if (++m_unreadable[reportId] < UnreadablePasses)
            throw std::runtime_error("Report ist kein lesbares XML: " + error.toStdString());
        m_unreadable.remove(reportId);
        m_log.writelogentry(QStringLiteral("Report ") + reportId
                            + QStringLiteral(" übergangen: auch nach %1 Durchläufen kein lesbares XML (").arg(UnreadablePasses)
                            + error + QLatin1Char(')'));
            return;
    }
    // A successful parse clears the count, so just failures in a row add up.
    m_unreadable.remove(reportId);
    // One entry per message with its count, not one per character. The key is empty for characters
    // found before the first MessageID.
    for (auto it = dropped.cbegin(); it != dropped.cend(); ++it)
        m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(", MessageID ")
                            + it.key() + QStringLiteral(": %1 in XML unzulässige Zeichen ausgelassen").arg(it.value()));
    m_log.writelogentry(reportId + QStringLiteral(".xml"));

    // First the orders with an item not stored yet, then their GetOrder data in requests of up to 50 orders
    // within the quota; what the quota leaves is stored without and completed by the recent orders refresh.
    struct Pending
    {
        QDomElement report;
        QString orderId;
        QList<QDomElement> fresh;
    };
    QList<Pending> pending;
    for (QDomElement message = doc.documentElement().firstChildElement(); !message.isNull();
         message = message.nextSiblingElement()) {
        if (message.localName() != QLatin1String("Message") && message.tagName() != QLatin1String("Message"))
            continue;
        const QDomElement report = child(message, QStringLiteral("OrderReport"));
        if (report.isNull())
            continue;
        // The parameter named text hides the function of that name in this method, hence the
        // qualified calls.
        Pending p{report, OrderFields::text(report, QStringLiteral("AmazonOrderID")), {}};
        // Items already stored (also from a pass that stopped half-way) are never touched again.
        // One item code, one row: a message that names the same item twice stores it once.
        QSet<QString> codes;
        for (const QDomElement &item : children(report, QStringLiteral("Item"))) {
            const QString code = OrderFields::text(item, QStringLiteral("AmazonOrderItemCode"));
            // The set is asked first, which saves a database query for a code seen before in this
            // message.
            if (!codes.contains(code) && !m_items.itemExists(code))
                p.fresh << item;
            codes.insert(code);
        }
        if (!p.fresh.isEmpty())
            pending << p;
    }
    // A reference into m_fetched, created empty at the first pass. If this method leaves by
    // exception, the entry stays and the next pass finds its answers here.
    QHash<QString, QByteArray> &fetched = m_fetched[reportId];
    QStringList wanted;
    // Orders without an id, already answered or listed before are left out, so none of the quota
    // goes to asking twice.
    for (const Pending &p : std::as_const(pending))
        if (!p.orderId.isEmpty() && !fetched.contains(p.orderId) && !wanted.contains(p.orderId))
            wanted << p.orderId;
    if (!wanted.isEmpty()) {
        const FetchedOrders got = m_orders.fetchOrders(wanted);
        fetched.insert(got.orders);
        // asked can fall short of the list. With 120 wanted and 100 asked, the log names 20
        // orders, and their items are still stored below from the report alone.
        if (got.asked < wanted.size())
            m_log.writelogentry(QStringLiteral("GetOrder-Kontingent aufgebraucht: %1 Orders ohne Bestelldaten gespeichert, "
                                               "die Auffrischung holt sie nach")
                                    .arg(wanted.size() - got.asked));
    }

    Progress::Scope progress(QStringLiteral("Auswertung ") + LogBook::escaped(reportId), pending.size(),
                             Progress::Unit::Messages);
    qint64 done = 0;
    for (const Pending &p : std::as_const(pending)) {
        progress.at(++done);
        m_log.writelogentry(QStringLiteral("MessageID ")
                            + OrderFields::text(p.report.parentNode().toElement(), QStringLiteral("MessageID")));
        const QString &orderId = p.orderId;
        QDomDocument answer;
        QDomElement order;
        // No answer, or one that does not parse, leaves order null, and the row is built without
        // it. The answer's root is taken as the order itself: its children are looked up directly.
        if (const auto it = fetched.constFind(orderId); it != fetched.constEnd() && answer.setContent(*it))
            order = answer.documentElement();
        m_log.writelogentry(orderId);

        for (const QDomElement &item : p.fresh) {
            const QString itemCode = OrderFields::text(item, QStringLiteral("AmazonOrderItemCode"));
            QVariantMap values;
            // reportColumns runs for each item, so a bad order date is logged for every new item
            // of that order. The continue moves on to the next item, and other orders are not
            // affected.
            try {
                values = reportColumns(p.report, item, m_clock.now());
            } catch (const Conv::ConversionError &e) {
                m_log.writelogentry(QStringLiteral("EConvertError error raised, with message : ")
                                    + QString::fromUtf8(e.what()) + QStringLiteral(" (Order ")
                                    + orderId + QStringLiteral(", Item ") + itemCode
                                    + QLatin1Char(')'));
                continue;
            }
            // This must follow reportColumns, because the later insert wins. An IsPrime left at 9
            // by the report becomes 1 when the answer says "true".
            if (!order.isNull())
                addOrderColumns(values, order, m_log);
            // One statement with every column: no half-filled row that later passes would skip.
            oneItem(m_log, reportId, QStringLiteral("Order ") + orderId + QStringLiteral(", Item ") + itemCode,
                    [&] { m_items.addItem(values); });
        }
    }
    // Reached just when the pass ran to its end; the answers are not needed any more then.
    m_fetched.remove(reportId);
    // Clearing loses no stored data. A report that comes back after it merely has its orders
    // fetched again.
    if (m_fetched.size() > 100)
        m_fetched.clear(); // reports that never came back (removed by the clean-up)
}
