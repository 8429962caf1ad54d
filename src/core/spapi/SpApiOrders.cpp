#include "spapi/SpApiOrders.h"
#include "shell/LogCauses.h"

#include "formats/ReportConversions.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "spapi/SpApiClient.h"
#include "storage/SqlConnection.h"

#include <QJsonArray>
#include <QLocale>
#include <QUuid>

namespace Conv = ReportConversions;

namespace {
QJsonValue at(const QJsonObject &o, const QString &path)
{
    QJsonValue v = o;
    for (const QString &part : path.split(QLatin1Char('/')))
        v = v.toObject().value(part);
    return v;
}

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
        throw Conv::ConversionError(std::string(path) + " '" + t.toStdString() + "' ist kein Datum");
    }
}

QVariant amount(const QJsonObject &money)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(money.value(QStringLiteral("amount")).toString(), &ok);
    return ok ? QVariant(v) : QVariant();
}

// The subtotal of one breakdown type of an item's proceeds ("ITEM", "SHIPPING").
QVariant proceeds(const QJsonObject &item, const char *type)
{
    for (const QJsonValue &b : at(item, QStringLiteral("proceeds/breakdowns")).toArray())
        if (b.toObject().value(QStringLiteral("type")).toString() == QLatin1String(type))
            return amount(b.toObject().value(QStringLiteral("subtotal")).toObject());
    return {};
}

bool hasProgram(const QJsonObject &order, const char *program)
{
    return order.value(QStringLiteral("programs")).toArray().contains(QLatin1String(program));
}
} // namespace

SpApiOrders::SpApiOrders(const Clock &clock, LogBook &log, Orders &orders, SpApiClient &client)
    : m_clock(clock), m_log(log), m_items(orders.items()), m_client(client)
{
}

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

QVariantMap SpApiOrders::orderColumns(const QJsonObject &order)
{
    QVariantMap v;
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
    if (order.contains(QStringLiteral("programs"))) {
        v.insert(QStringLiteral("IsPrime"), hasProgram(order, "PRIME") ? 1 : 0);
        v.insert(QStringLiteral("IsPremiumOrder"), hasProgram(order, "PREMIUM") ? 1 : 0);
        v.insert(QStringLiteral("IsBusinessOrder"), hasProgram(order, "AMAZON_BUSINESS") ? 1 : 0);
    }
    return v;
}

QVariantMap SpApiOrders::itemColumns(const QJsonObject &order, const QJsonObject &item, const QDateTime &now)
{
    // The mapping of Amazon's order JSON onto the row the XML order report's evaluation writes.
    struct Text
    {
        const char *column, *path;
    };
    static const Text orderTexts[] = {{"BuyerEmail", "buyer/buyerEmail"},
                                      {"BuyerName", "buyer/buyerName"},
                                      {"RecipientName", "recipient/deliveryAddress/name"},
                                      {"ShipAddress1", "recipient/deliveryAddress/addressLine1"},
                                      {"ShipAddress2", "recipient/deliveryAddress/addressLine2"},
                                      {"ShipCity", "recipient/deliveryAddress/city"},
                                      {"ShipPostalCode", "recipient/deliveryAddress/postalCode"},
                                      {"ShipState", "recipient/deliveryAddress/stateOrRegion"},
                                      {"ShipCountry", "recipient/deliveryAddress/countryCode"},
                                      {"ShipPhoneNumber", "recipient/deliveryAddress/phone"}};
    static const Text itemTexts[] = {{"SKU", "product/sellerSku"}, {"ProductName", "product/title"}};

    QVariantMap v = orderColumns(order);
    v.insert(QStringLiteral("ID"), QUuid::createUuid().toString());
    v.insert(QStringLiteral("OrderID"), order.value(QStringLiteral("orderId")).toString());
    v.insert(QStringLiteral("OrderItemID"), item.value(QStringLiteral("orderItemId")).toString());
    const QVariant purchased = when(order, "createdTime");
    v.insert(QStringLiteral("PurchaseDate"), purchased);
    v.insert(QStringLiteral("PaymentsDate"), purchased);
    v.insert(QStringLiteral("ErstelltDatum"), now);
    if (!order.contains(QStringLiteral("programs")))
        v.insert(QStringLiteral("IsPrime"), 9); // not told, as the XML report without IsPrime
    for (const Text &t : orderTexts)
        if (const QString s = text(order, t.path); !s.isEmpty())
            v.insert(QLatin1String(t.column), s);
    for (const Text &t : itemTexts)
        if (const QString s = text(item, t.path); !s.isEmpty())
            v.insert(QLatin1String(t.column), s);
    const QString currency = text(order, "proceeds/grandTotal/currencyCode");
    v.insert(QStringLiteral("OrderCurrency"), currency.isEmpty() ? QStringLiteral("EUR") : currency);
    const QJsonValue quantity = item.value(QStringLiteral("quantityOrdered"));
    v.insert(QStringLiteral("QuantityPurchased"), quantity.isDouble() ? QVariant(quantity.toDouble()) : QVariant(QMetaType::fromType<double>()));
    if (const QVariant price = proceeds(item, "ITEM"); price.isValid())
        v.insert(QStringLiteral("ItemPrice"), price);
    if (const QVariant shipping = proceeds(item, "SHIPPING"); shipping.isValid())
        v.insert(QStringLiteral("ShippingPrice"), shipping);
    return v;
}

bool SpApiOrders::store(const QJsonObject &order)
{
    const QString orderId = order.value(QStringLiteral("orderId")).toString();
    if (orderId.isEmpty())
        return false;
    QVariantMap values;
    try {
        values = orderColumns(order);
        if (!order.contains(QStringLiteral("buyer")) && !m_buyerMissingLogged) {
            m_log.writelogentry(QStringLiteral("Order ") + orderId
                                + QStringLiteral(" ohne Käuferdaten: der App fehlt die Rolle für Käufer- und Adressdaten ")
                                + LogCause::NoBuyerRole + QStringLiteral(", Versandbestätigungen warten"));
            m_buyerMissingLogged = true;
        }
        for (const QJsonValue &iv : order.value(QStringLiteral("orderItems")).toArray()) {
            const QJsonObject item = iv.toObject();
            const QString itemId = item.value(QStringLiteral("orderItemId")).toString();
            if (itemId.isEmpty() || m_items.itemExists(itemId))
                continue; // a known item is never created again, whichever road saw it first
            const QVariantMap row = itemColumns(order, item, m_clock.now());
            try {
                m_items.addItem(row);
                m_log.writelogentry(QStringLiteral("Neue Order ") + orderId + QStringLiteral(", Item ") + itemId);
            } catch (const DbError &e) {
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
    return true;
}

bool SpApiOrders::orderList()
{
    bool ok = true;
    do {
        // A further page repeats the first page's parameters with the token (as the model asks).
        if (m_nextToken.isEmpty()) {
            // From where the last complete list began (ten minutes overlap); after a start, the last 30 days:
            // orders that came while the program was off are not lost.
            m_chainStart = m_clock.utcNow();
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
            if (r.throttled && r.status == 0) {
                if (!m_listWaitLogged)
                    m_log.writelogentry(QStringLiteral("searchOrders-Kontingent aufgebraucht: die Orderliste geht beim nächsten Mal weiter"));
                m_listWaitLogged = true;
                return ok;
            }
            // a page that failed for the moment is asked again; a token Amazon refuses starts the list anew
            if (!(r.status == 0 || r.status >= 500 || r.status == 429))
                m_nextToken.clear();
            return false;
        }
        m_listWaitLogged = false;
        int count = 0;
        for (const QJsonValue &o : r.json.object().value(QStringLiteral("orders")).toArray())
            count += store(o.toObject()) ? 1 : 0;
        m_log.writelogentry(QString::number(count) + QStringLiteral(" Orders aktualisiert"));
        m_nextToken = at(r.json.object(), QStringLiteral("pagination/nextToken")).toString();
        if (m_nextToken.isEmpty())
            m_listedFrom = m_chainStart; // every page of this list is stored
    } while (!m_nextToken.isEmpty());
    return ok;
}

bool SpApiOrders::refresh()
{
    const QStringList waiting = m_items.ordersWithoutShipDate();
    const QDateTime now = m_clock.utcNow();
    for (auto it = m_refreshed.begin(); it != m_refreshed.end();)
        it = it->secsTo(now) >= 86400 ? m_refreshed.erase(it) : std::next(it);
    for (const QString &id : waiting) {
        if (m_refreshed.contains(id))
            continue;
        SpApiCall call;
        call.pathParams = {{QStringLiteral("orderId"), id}};
        call.query = {{QStringLiteral("includedData"), QStringLiteral("BUYER,RECIPIENT,FULFILLMENT,PROCEEDS")}};
        const SpApiResult r = m_client.execute(SpOp::GetOrder, call);
        if (!r.ok) {
            if (r.throttled || r.status == 0 || r.status >= 500)
                break; // the rest at a later turn
            m_refreshed.insert(id, now);
            continue;
        }
        store(r.json.object().value(QStringLiteral("order")).toObject());
        m_refreshed.insert(id, now);
    }
    return true; // asked (or found nothing to ask): the refresh rests from now
}
