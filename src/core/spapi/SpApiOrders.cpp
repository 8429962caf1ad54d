/*
 * Brings orders from the SP-API into the program's item rows by two roads that meet in store.
 * orderList pages through everything changed since the last complete list, and refresh asks singly
 * for orders whose rows still lack data. store adds unknown items, fills gaps in known ones and
 * updates the order's own columns, using static mapping functions that turn Amazon's JSON into
 * column maps. The position in the list and the rest times of single orders are written to the
 * kept state, so both roads continue after a restart.
 */
#include "spapi/SpApiOrders.h"
#include "shell/LogCauses.h"

#include "formats/ReportConversions.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "spapi/SpApiClient.h"
#include "storage/KeptState.h"
#include "storage/SqlConnection.h"

#include <QJsonArray>
#include <QLocale>
#include <QUuid>

namespace Conv = ReportConversions;

namespace {
// Follows a path such as "fulfillment/shipByWindow/latestDateTime" one object at a time. A missing
// or non-object step turns into an empty object, so the result is simply undefined and callers
// need no checks on the way. Arrays cannot be crossed this way.
QJsonValue at(const QJsonObject &o, const QString &path)
{
    QJsonValue v = o;
    for (const QString &part : path.split(QLatin1Char('/')))
        v = v.toObject().value(part);
    return v;
}

// Absent, null and non-text values all come back as an empty string, which the mappings below
// treat as not given.
QString text(const QJsonObject &o, const char *path)
{
    return at(o, QString::fromLatin1(path)).toString();
}

// An ISO 8601 time as the XML report's dates are stored (local time, as ReportConversions::date gives it).
QVariant when(const QJsonObject &o, const char *path)
{
    const QString t = text(o, path);
    if (t.isEmpty())
        return {};
    try {
        return Conv::date(t);
    } catch (const Conv::ConversionError &) {
        // Thrown again with path and value, so that the log line in store shows which field of the
        // order was unreadable.
        throw Conv::ConversionError(std::string(path) + " '" + t.toStdString() + "' ist kein Datum");
    }
}

// Amazon sends amounts as text with a decimal point; the C locale reads them the same on a German
// system. Missing or unreadable amounts give an invalid variant, which is different from a valid
// 0.00.
QVariant amount(const QJsonObject &money)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(money.value(QStringLiteral("amount")).toString(), &ok);
    return ok ? QVariant(v) : QVariant();
}

// Rounds to whole cents, so that a sum of two doubles does not reach the row with binary residue:
// 93.9700000001 becomes 9397 and then 93.97.
double cents(double v)
{
    return double(qRound64(v * 100.0)) / 100.0;
}

// One breakdown of an item's proceeds by type ("ITEM", "SHIPPING", "TAX").
QJsonObject breakdown(const QJsonObject &item, const char *type)
{
    // The first entry of the type wins. Without a match the result is an empty object, which
    // priceColumns reads as "no tax shown".
    for (const QJsonValue &b : at(item, QStringLiteral("proceeds/breakdowns")).toArray())
        if (b.toObject().value(QStringLiteral("type")).toString() == QLatin1String(type))
            return b.toObject();
    return {};
}

// A detailed part of a breakdown ("ITEM" of TAX).
QVariant detail(const QJsonObject &breakdown, const char *subtype)
{
    for (const QJsonValue &d : breakdown.value(QStringLiteral("detailedBreakdowns")).toArray())
        if (d.toObject().value(QStringLiteral("subtype")).toString() == QLatin1String(subtype))
            return amount(d.toObject().value(QStringLiteral("value")).toObject());
    return {};
}

// Buyer and address: (column, path in the order).
struct Text
{
    const char *column, *path;
};
// Only texts that are present are taken from this table, so an order without buyer data yields an
// empty map instead of empty columns.
const Text kBuyerTexts[] = {{"BuyerEmail", "buyer/buyerEmail"},
                            {"BuyerName", "buyer/buyerName"},
                            {"RecipientName", "recipient/deliveryAddress/name"},
                            {"ShipAddress1", "recipient/deliveryAddress/addressLine1"},
                            {"ShipAddress2", "recipient/deliveryAddress/addressLine2"},
                            {"ShipCity", "recipient/deliveryAddress/city"},
                            {"ShipPostalCode", "recipient/deliveryAddress/postalCode"},
                            {"ShipState", "recipient/deliveryAddress/stateOrRegion"},
                            {"ShipCountry", "recipient/deliveryAddress/countryCode"},
                            {"ShipPhoneNumber", "recipient/deliveryAddress/phone"}};

// Compares whole entries, so a program whose name merely contains the text does not count.
bool hasProgram(const QJsonObject &order, const char *program)
{
    return order.value(QStringLiteral("programs")).toArray().contains(QLatin1String(program));
}
} // namespace

SpApiOrders::SpApiOrders(const Clock &clock, LogBook &log, Orders &orders, SpApiClient &client, KeptState &kept)
    : m_clock(clock), m_log(log), m_items(orders.items()), m_client(client), m_kept(kept)
{
}

// Translates to the status words the rows already use, for example CANCELLED to Canceled with one
// l. A status not in the table passes through unchanged.
QString SpApiOrders::mwsStatus(const QString &s)
{
    static const QHash<QString, QString> names{{QStringLiteral("PENDING_AVAILABILITY"), QStringLiteral("PendingAvailability")},
                                               {QStringLiteral("PENDING"), QStringLiteral("Pending")},
                                               {QStringLiteral("UNSHIPPED"), QStringLiteral("Unshipped")},
                                               {QStringLiteral("PARTIALLY_SHIPPED"), QStringLiteral("PartiallyShipped")},
                                               {QStringLiteral("SHIPPED"), QStringLiteral("Shipped")},
                                               {QStringLiteral("CANCELLED"), QStringLiteral("Canceled")},
                                               {QStringLiteral("UNFULFILLABLE"), QStringLiteral("Unfulfillable")}};
    return names.value(s, s);
}

// The columns that belong to the order as a whole, used both for updating known rows and as the
// base of a new one. Throws ConversionError when one of the dates cannot be read.
QVariantMap SpApiOrders::orderColumns(const QJsonObject &order)
{
    QVariantMap v;
    // Leaves out whatever the answer did not bring, so that an update does not carry empty values
    // for columns that may already be filled.
    const auto put = [&v](const char *column, const QVariant &value) {
        if (value.isValid() && !(value.typeId() == QMetaType::QString && value.toString().isEmpty()))
            v.insert(QLatin1String(column), value);
    };
    put("OrderStatus", mwsStatus(text(order, "fulfillment/fulfillmentStatus")));
    const QString by = text(order, "fulfillment/fulfilledBy");
    put("Fulfillment", by == QLatin1String("AMAZON") ? QStringLiteral("AFN") : by == QLatin1String("MERCHANT") ? QStringLiteral("MFN") : by);
    put("ShipServiceLevel", text(order, "fulfillment/fulfillmentServiceLevel"));
    put("LastUpdateDate", when(order, "lastUpdatedTime"));
    put("EarliestShipDate", when(order, "fulfillment/shipByWindow/earliestDateTime"));
    put("LatestShipDate", when(order, "fulfillment/shipByWindow/latestDateTime"));
    put("EarliestDeliveryDate", when(order, "fulfillment/deliverByWindow/earliestDateTime"));
    put("LatestDeliveryDate", when(order, "fulfillment/deliverByWindow/latestDateTime"));
    // Amazon leaves out an empty list of programs: absent means none
    v.insert(QStringLiteral("IsPrime"), hasProgram(order, "PRIME") ? 1 : 0);
    // The program flags go in without put: 0 is a statement too, and an order that has left a
    // program must get its 0 in the update.
    v.insert(QStringLiteral("IsPremiumOrder"), hasProgram(order, "PREMIUM") ? 1 : 0);
    v.insert(QStringLiteral("IsBusinessOrder"), hasProgram(order, "AMAZON_BUSINESS") ? 1 : 0);
    // the flat-file order reports' is-amazon-invoiced, as the Orders API tells it
    v.insert(QStringLiteral("IsAmazonInvoiced"), hasProgram(order, "INVOICE_BY_AMAZON") ? 1 : 0);
    return v;
}

QVariantMap SpApiOrders::buyerColumns(const QJsonObject &order)
{
    QVariantMap v;
    for (const Text &t : kBuyerTexts)
        if (const QString s = text(order, t.path); !s.isEmpty())
            v.insert(QLatin1String(t.column), s);
    return v;
}

// Computes VAT-inclusive prices and the tax parts of one item. With ITEM 89.97, SHIPPING 10.00 and
// a TAX of 4.00 that is not broken down, the result is ItemPrice 93.97, ItemTax 4.00 and
// ShippingPrice 10.00, without a ShippingTax column.
QVariantMap SpApiOrders::priceColumns(const QJsonObject &item, bool *taxShown)
{
    // ITEM and SHIPPING are what the buyer paid without VAT when the answer breaks out TAX (Amazon's own
    // example: 89.97 + 10.00 + TAX 4.00 = 103.97); without a TAX breakdown they are taken as the prices shown,
    // VAT included. The rows hold the VAT-inclusive prices, as the XML order report gave them.
    QVariantMap v;
    const QJsonObject tax = breakdown(item, "TAX");
    const bool shown = !tax.isEmpty();
    if (taxShown)
        *taxShown = shown;
    QVariant itemTax, shippingTax;
    if (shown) {
        itemTax = detail(tax, "ITEM");
        shippingTax = detail(tax, "SHIPPING");
        // The subtotal is used only when neither part is given. If just one part is known, the
        // other stays without a tax column, and the subtotal is not spread over them.
        if (!itemTax.isValid() && !shippingTax.isValid())
            itemTax = amount(tax.value(QStringLiteral("subtotal")).toObject()); // not broken down: all on the item
    }
    const auto put = [&v](const char *priceColumn, const char *taxColumn, const QVariant &net, const QVariant &vat) {
        // Without a net amount neither price nor tax is written; a tax alone would leave a row
        // whose price does not match it.
        if (!net.isValid())
            return;
        v.insert(QLatin1String(priceColumn), cents(net.toDouble() + (vat.isValid() ? vat.toDouble() : 0.0)));
        if (vat.isValid())
            v.insert(QLatin1String(taxColumn), cents(vat.toDouble()));
    };
    put("ItemPrice", "ItemTax", amount(breakdown(item, "ITEM").value(QStringLiteral("subtotal")).toObject()), itemTax);
    put("ShippingPrice", "ShippingTax", amount(breakdown(item, "SHIPPING").value(QStringLiteral("subtotal")).toObject()), shippingTax);
    return v;
}

// Builds the complete row for an item seen for the first time. Each call creates a new ID, so the
// result is for one insert only and must not be used to update a known item.
QVariantMap SpApiOrders::itemColumns(const QJsonObject &order, const QJsonObject &item, const QDateTime &now)
{
    // The mapping of Amazon's order JSON onto the row the XML order report's evaluation writes.
    static const Text itemTexts[] = {{"SKU", "product/sellerSku"}, {"ProductName", "product/title"}};

    QVariantMap v = orderColumns(order);
    v.insert(QStringLiteral("ID"), QUuid::createUuid().toString());
    v.insert(QStringLiteral("OrderID"), order.value(QStringLiteral("orderId")).toString());
    v.insert(QStringLiteral("OrderItemID"), item.value(QStringLiteral("orderItemId")).toString());
    const QVariant purchased = when(order, "createdTime");
    // The order time stands for both purchase and payment, since no separate payment time is read
    // from the answer.
    v.insert(QStringLiteral("PurchaseDate"), purchased);
    v.insert(QStringLiteral("PaymentsDate"), purchased);
    v.insert(QStringLiteral("ErstelltDatum"), now);
    v.insert(buyerColumns(order));
    for (const Text &t : itemTexts)
        if (const QString s = text(item, t.path); !s.isEmpty())
            v.insert(QLatin1String(t.column), s);
    const QString currency = text(order, "proceeds/grandTotal/currencyCode");
    v.insert(QStringLiteral("OrderCurrency"), currency.isEmpty() ? QStringLiteral("EUR") : currency);
    const QJsonValue quantity = item.value(QStringLiteral("quantityOrdered"));
    // A missing quantity becomes a null of type double, not 0, so unknown stays distinguishable
    // from none ordered.
    v.insert(QStringLiteral("QuantityPurchased"), quantity.isDouble() ? QVariant(quantity.toDouble()) : QVariant(QMetaType::fromType<double>()));
    v.insert(priceColumns(item));
    return v;
}

// Writes one order, from the list or from a single request. Returns false only when the order has
// no id; an order given up because of an unreadable date still returns true, so one bad order does
// not stop a page.
bool SpApiOrders::store(const QJsonObject &order)
{
    const QString orderId = order.value(QStringLiteral("orderId")).toString();
    if (orderId.isEmpty())
        return false;
    QVariantMap values;
    try {
        // Runs before the items, so an unreadable date in these columns drops the order before a
        // row is added or changed.
        values = orderColumns(order);
        // A missing buyer object points to the app's role and would show up with order after
        // order, so it is logged once per program run.
        if (!order.contains(QStringLiteral("buyer")) && !m_buyerMissingLogged) {
            m_log.writelogentry(QStringLiteral("Order ") + orderId
                                + QStringLiteral(" ohne Käuferdaten: der App fehlt die Rolle für Käufer- und Adressdaten ")
                                + LogCause::NoBuyerRole + QStringLiteral(", Versandbestätigungen warten"));
            m_buyerMissingLogged = true;
        }
        for (const QJsonValue &iv : order.value(QStringLiteral("orderItems")).toArray()) {
            const QJsonObject item = iv.toObject();
            const QString itemId = item.value(QStringLiteral("orderItemId")).toString();
            if (itemId.isEmpty())
                continue;
            bool taxShown = false;
            const QVariantMap prices = priceColumns(item, &taxShown);
            // One log line for each of the two price forms: index 1 for answers with tax shown,
            // index 0 for those without.
            if (!prices.isEmpty() && !m_priceShapeLogged[taxShown ? 1 : 0]) {
                m_log.writelogentry(taxShown ? QStringLiteral("Orderpreise: Amazon weist die Steuer getrennt aus, Preis und Versand mit Steuer übernommen")
                                             : QStringLiteral("Orderpreise: Amazon weist keine Steuer aus, Preis und Versand als Bruttopreise übernommen"));
                m_priceShapeLogged[taxShown ? 1 : 0] = true;
            }
            // The lists overlap and refresh asks again, so known items are the normal case here
            // and must not lead to a second row.
            if (m_items.itemExists(itemId)) {
                // a known item is never created again, whichever road saw it first; what it lacks is filled
                QVariantMap lacking = prices;
                if (const QString sku = text(item, "product/sellerSku"); !sku.isEmpty())
                    lacking.insert(QStringLiteral("SKU"), sku);
                if (const QString title = text(item, "product/title"); !title.isEmpty())
                    lacking.insert(QStringLiteral("ProductName"), title);
                m_items.fillItem(itemId, lacking);
                continue;
            }
            const QVariantMap row = itemColumns(order, item, m_clock.now());
            try {
                m_items.addItem(row);
                m_log.writelogentry(QStringLiteral("Neue Order ") + orderId + QStringLiteral(", Item ") + itemId);
            } catch (const DbError &e) {
                // An error of this one row skips the item and the loop goes on. Any other database
                // error leaves store and orderList before the page's token is advanced, so the
                // list position does not move past orders that were not stored.
                if (!e.rowLevel())
                    throw;
                m_log.writelogentry(QStringLiteral("Order ") + orderId + QStringLiteral(", Item ") + itemId + QStringLiteral(" übergangen: ")
                                    + QString::fromUtf8(e.what()));
            }
        }
    } catch (const Conv::ConversionError &e) {
        m_log.writelogentry(QStringLiteral("Order ") + orderId + QStringLiteral(" nicht übernommen: ") + QString::fromUtf8(e.what()));
        return true;
    }
    if (!values.isEmpty())
        m_items.updateOrder(orderId, values);
    // buyer and address come later than the order (Pending, a role granted late): never over a value
    m_items.fillOrder(orderId, buyerColumns(order));
    return true;
}

// Reads the kept list position once, at the first call of orderList; afterwards the members are
// what counts and keepList only writes them out.
void SpApiOrders::loadList()
{
    if (m_listLoaded)
        return;
    const QJsonObject k = m_kept.value(QStringLiteral("orders.list"));
    const auto utc = [&k](const char *name) { return QDateTime::fromString(k.value(QLatin1String(name)).toString(), Qt::ISODate).toUTC(); };
    m_listedFrom = utc("listedFrom");
    m_nextToken = k.value(QStringLiteral("nextToken")).toString();
    m_listSince = k.value(QStringLiteral("since")).toString();
    m_chainStart = utc("chainStart");
    for (const QJsonValue &t : k.value(QStringLiteral("tokens")).toArray())
        m_chainTokens << t.toString();
    if (m_listSince.isEmpty() || !m_chainStart.isValid())
        m_nextToken.clear(); // a chain without its parameters cannot go on
    m_listLoaded = true;
}

// Replaces the whole kept entry. Without a running chain only listedFrom is written, which also
// removes the token of a chain that has ended.
void SpApiOrders::keepList()
{
    QJsonObject k;
    if (m_listedFrom.isValid())
        k.insert(QStringLiteral("listedFrom"), m_listedFrom.toString(Qt::ISODate));
    if (!m_nextToken.isEmpty()) {
        k.insert(QStringLiteral("nextToken"), m_nextToken);
        k.insert(QStringLiteral("since"), m_listSince);
        k.insert(QStringLiteral("chainStart"), m_chainStart.toString(Qt::ISODate));
        // Only the newest 200 tokens are kept, so the entry does not grow with the list: of 250
        // tokens the first 50 are dropped.
        k.insert(QStringLiteral("tokens"), QJsonArray::fromStringList(m_chainTokens.mid(qMax(0, int(m_chainTokens.size()) - 200))));
    }
    m_kept.setValue(QStringLiteral("orders.list"), k);
}

// Forgets the pages of the running list but leaves m_listedFrom alone, so after a break the next
// list covers the same period again.
void SpApiOrders::endChain()
{
    m_nextToken.clear();
    m_chainTokens.clear();
    m_chainOrders.clear();
}

// Fetches pages until Amazon gives no further token. Returns true when the list is complete or the
// program's own quota ran out, which is only a pause, and false when a page failed or the chain
// was broken off.
bool SpApiOrders::orderList()
{
    loadList();
    bool ok = true;
    do {
        // A further page repeats the first page's parameters with the token (as the model asks).
        if (m_nextToken.isEmpty()) {
            // From where the last complete list began (ten minutes overlap); the first start ever, the last 30
            // days: orders that came while the program was off are not lost.
            endChain();
            // Taken before the first request, because this time becomes the next mark: an order
            // changed while the pages are being read then falls into the following list.
            m_chainStart = m_clock.utcNow();
            // If the last complete list began at 12:00, this one asks from 11:50. Orders seen
            // twice through the overlap do no harm, since store recognises known items.
            const QDateTime since = m_listedFrom.isValid() ? m_listedFrom.addSecs(-600) : m_chainStart.addDays(-30);
            m_listSince = since.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
        }
        SpApiCall call;
        call.query = {{QStringLiteral("lastUpdatedAfter"), m_listSince},
                      {QStringLiteral("marketplaceIds"), m_client.marketplaceId()},
                      {QStringLiteral("includedData"), QStringLiteral("BUYER,RECIPIENT,FULFILLMENT,PROCEEDS")},
                      {QStringLiteral("maxResultsPerPage"), QStringLiteral("100")}};
        if (!m_nextToken.isEmpty())
            call.query.append({QStringLiteral("paginationToken"), m_nextToken});
        const SpApiResult r = m_client.execute(SpOp::SearchOrders, call);
        if (!r.ok) {
            // The request was not sent, so token and parameters stay valid and the next call
            // repeats this very page. From a full bucket of 20 requests with 100 orders each, a
            // run gets through up to 2000 orders before this happens.
            if (r.throttled && r.status == 0) {
                if (!m_listWaitLogged)
                    m_log.writelogentry(QStringLiteral("searchOrders-Kontingent aufgebraucht: die Orderliste geht beim nächsten Mal weiter"));
                m_listWaitLogged = true;
                return ok;
            }
            // a page that failed for the moment is asked again; a token Amazon refuses starts the list anew
            if (!(r.status == 0 || r.status >= 500 || r.status == 429 || (r.status >= 200 && r.status < 300))) {
                // The mark does not move here, so giving up the chain costs repeated pages but no
                // orders.
                endChain();
                keepList();
            }
            return false;
        }
        m_listWaitLogged = false;
        const QJsonValue orders = r.json.object().value(QStringLiteral("orders"));
        if (!orders.isArray()) {
            // an answer without its list is no empty list: the mark stays, the page is asked again
            m_log.writeFault(QStringLiteral("Amazon antwortet unlesbar (searchOrders ohne Orderliste)"),
                             QStringLiteral("searchOrders-Antwort ohne Orderliste") + (r.requestId.isEmpty() ? QString() : QStringLiteral(" (RequestId ") + r.requestId + QLatin1Char(')'))
                                + QStringLiteral(": die Orderliste wird wiederholt"));
            return false;
        }
        // count is for the log line; fresh counts orders this chain has not met before and serves
        // to detect a circle.
        int count = 0, fresh = 0;
        for (const QJsonValue &o : orders.toArray()) {
            const QString id = o.toObject().value(QStringLiteral("orderId")).toString();
            if (!id.isEmpty() && !m_chainOrders.contains(id)) {
                m_chainOrders.insert(id);
                ++fresh;
            }
            count += store(o.toObject()) ? 1 : 0;
        }
        m_log.writelogentry(QString::number(count) + QStringLiteral(" Orders aktualisiert"));
        const QString token = at(r.json.object(), QStringLiteral("pagination/nextToken")).toString();
        // Three signs of a circle: a token used earlier, the token just used, or a page without a
        // single new order that still promises another. A last page without new orders has no
        // token and ends normally.
        if (!token.isEmpty() && (m_chainTokens.contains(token) || token == m_nextToken || fresh == 0)) {
            // a chain that turns in a circle ends here; the next list starts from the mark
            m_log.writelogentry(QStringLiteral("searchOrders: Seitenkette nach %1 Seiten beendet (%2), die nächste Liste beginnt neu")
                                    .arg(m_chainTokens.size() + 1)
                                    .arg(fresh == 0 ? QStringLiteral("keine neue Order auf der Seite") : QStringLiteral("Seite wiederholt sich")));
            endChain();
            keepList();
            return false;
        }
        // The token of the page just stored joins the used ones only now, which is why the check
        // above compares it separately.
        if (!m_nextToken.isEmpty())
            m_chainTokens << m_nextToken;
        m_nextToken = token;
        if (m_nextToken.isEmpty()) {
            // The mark moves only here, after the last page. Moving it earlier would skip the
            // remaining pages if the program stopped in between.
            m_listedFrom = m_chainStart; // every page of this list is stored
            endChain();
        }
        // Saved after each stored page, so a restart goes on with the next page instead of the
        // first.
        keepList();
    } while (!m_nextToken.isEmpty());
    return ok;
}

// Asks for single orders whose rows lack ship date or buyer data. m_refreshed holds for each order
// id the time from which it may be asked again, so that the same gaps do not use up the getOrder
// quota at every turn.
bool SpApiOrders::refresh()
{
    const QDateTime now = m_clock.utcNow();
    if (!m_refreshLoaded) {
        const QJsonObject k = m_kept.value(QStringLiteral("orders.refreshed"));
        for (auto it = k.begin(); it != k.end(); ++it)
            if (const QDateTime t = QDateTime::fromString(it.value().toString(), Qt::ISODate); t.isValid())
                m_refreshed.insert(it.key(), t.toUTC());
        m_refreshLoaded = true;
    }
    // Rows without the order's data rest a day after an answer that did not bring it; rows that wait for the
    // buyer's data to be confirmed are asked again every hour.
    const QStringList withoutShipDate = m_items.ordersWithoutShipDate();
    const QStringList withoutBuyer = m_items.ordersWithoutBuyer();
    QStringList waiting = withoutShipDate;
    for (const QString &id : withoutBuyer)
        if (!waiting.contains(id))
            waiting << id;
    // Removes rests that are over, and also those more than a day ahead. No rest is set longer
    // than 86400 seconds, so such an entry can only come from a clock that was later set back, and
    // it would block the order for too long.
    for (auto it = m_refreshed.begin(); it != m_refreshed.end();)
        it = !(now < *it) || it->secsTo(now) < -86400 ? m_refreshed.erase(it) : std::next(it);
    const auto rest = [&](const QString &id) {
        // An order on both lists gets the long rest: its missing ship date decides, and the hour
        // applies only to orders that lack just the buyer's data.
        m_refreshed.insert(id, now.addSecs(withoutShipDate.contains(id) ? 86400 : 3600));
    };
    for (const QString &id : waiting) {
        if (m_refreshed.contains(id))
            continue;
        SpApiCall call;
        call.pathParams = {{QStringLiteral("orderId"), id}};
        call.query = {{QStringLiteral("includedData"), QStringLiteral("BUYER,RECIPIENT,FULFILLMENT,PROCEEDS")}};
        const SpApiResult r = m_client.execute(SpOp::GetOrder, call);
        if (!r.ok) {
            // These failures concern the connection, the service or the quota rather than this
            // order, so the next request would probably fail too. The order gets no rest and is
            // asked again at the next turn.
            if (r.throttled || r.status == 0 || r.status >= 500 || (r.status >= 200 && r.status < 300))
                break; // the rest at a later turn
            // Amazon's refusal concerns this order, for example a 404. It rests like an answered
            // one, so that it does not hold up those behind it.
            rest(id);
            continue;
        }
        store(r.json.object().value(QStringLiteral("order")).toObject());
        // Rests even when the answer filled nothing; if the gap is closed, the order no longer
        // appears in the lists above.
        rest(id);
    }
    // the rests outlive a restart (each entry: when the order is due again)
    QJsonObject k;
    // Written after a break as well, so the orders already asked in this turn keep their rest.
    for (auto it = m_refreshed.cbegin(); it != m_refreshed.cend(); ++it)
        k.insert(it.key(), it->toString(Qt::ISODate));
    m_kept.setValue(QStringLiteral("orders.refreshed"), k);
    return true; // asked (or found nothing to ask): the refresh rests from now
}
