// The sandbox's SP-API Orders API: the scenario's orders and items as searchOrders and getOrder answer them.
#include "MwsSandbox.h"
#include "SpApiSandboxSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamReader>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <QDomDocument>
#include <QSet>

#include <optional>

#include <zlib.h>

using namespace SpApiSandbox;

// Answers searchOrders and getOrder purely from the loaded scenario, shaped after a stored example
// response. ordersApi picks the operation from method and path, lets spAdmission refuse the
// request, then collects the items of all orders once and passes each order with its items to
// spOrder. The items come from the order itself or, failing that, from the scenario's XML order
// reports, and are keyed by order id. spOrder adds buyer, recipient, proceeds and fulfillment only
// when includedData names them. Nothing is remembered between pages: the pagination token carries
// the position and a digest of the query.
QMap<QString, QJsonArray> MwsSandbox::scenarioItems() const
{
    QMap<QString, QJsonArray> items;
    QSet<QString> ownItems;
    // An order that has an Items key is settled here, even when its list is empty; the reports
    // below then add nothing to it.
    for (const QJsonObject &o : m_scenario.orders)
        if (o.contains(QStringLiteral("Items"))) {
            items.insert(o.value(QStringLiteral("AmazonOrderId")).toString(), o.value(QStringLiteral("Items")).toArray());
            ownItems.insert(o.value(QStringLiteral("AmazonOrderId")).toString());
        }
    for (const SandboxScenario::Report &rep : m_scenario.reports) {
        if (rep.type != QLatin1String("_GET_ORDERS_DATA_"))
            continue;
        QDomDocument doc;
        // A report that does not parse as XML is skipped, so its orders simply get no items from
        // it while the other reports still count.
        if (!doc.setContent(m_scenario.file(rep.file)))
            continue;
        const QDomNodeList reports = doc.elementsByTagName(QStringLiteral("OrderReport"));
        for (int i = 0; i < reports.size(); ++i) {
            const QDomElement report = reports.at(i).toElement();
            const QString orderId = report.firstChildElement(QStringLiteral("AmazonOrderID")).text();
            if (ownItems.contains(orderId))
                continue;
            // The list continues from what earlier reports or earlier OrderReport elements gave
            // for this order, so an order spread over several of them ends up with all its items.
            QJsonArray list = items.value(orderId);
            for (QDomElement item = report.firstChildElement(QStringLiteral("Item")); !item.isNull();
                 item = item.nextSiblingElement(QStringLiteral("Item"))) {
                QJsonObject it{{"OrderItemId", item.firstChildElement(QStringLiteral("AmazonOrderItemCode")).text()},
                               {"SellerSKU", item.firstChildElement(QStringLiteral("SKU")).text()},
                               {"Title", item.firstChildElement(QStringLiteral("Title")).text()},
                               {"QuantityOrdered", item.firstChildElement(QStringLiteral("Quantity")).text().toInt()}};
                const QDomElement price = item.firstChildElement(QStringLiteral("ItemPrice"));
                for (QDomElement c = price.firstChildElement(QStringLiteral("Component")); !c.isNull();
                     c = c.nextSiblingElement(QStringLiteral("Component"))) {
                    const QString type = c.firstChildElement(QStringLiteral("Type")).text();
                    // Only these two components are carried over, under the names spOrder reads.
                    // The amount stays text because cents() in spOrder reads strings only; a JSON
                    // number there would count as 0.
                    if (type == QLatin1String("Principal") || type == QLatin1String("Shipping"))
                        it.insert(type == QLatin1String("Principal") ? QStringLiteral("ItemPrice") : QStringLiteral("ShippingPrice"),
                                  c.firstChildElement(QStringLiteral("Amount")).text());
                }
                // The same order may appear in more than one report. An item whose OrderItemId is
                // already in the list is dropped, so the first report read wins and quantities are
                // not doubled.
                bool known = false;
                for (const QJsonValue &k : list)
                    known = known || k.toObject().value(QStringLiteral("OrderItemId")) == it.value(QStringLiteral("OrderItemId"));
                if (!known)
                    list.append(it);
            }
            items.insert(orderId, list);
        }
    }
    return items;
}

// One scenario order as Orders API v2026-01-01 gives it, starting from Amazon's getOrder example.
QJsonObject MwsSandbox::spOrder(const QJsonObject &o, const QJsonArray &items, const QStringList &included) const
{
    const QJsonObject example = spExample("getOrder_2026-01-01.200.example.json").value(QStringLiteral("order")).toObject();
    QJsonObject order;
    // Only these members are taken from the example, and each is overwritten, adapted or removed
    // below. Other example members, such as items that do not belong to the scenario, never reach
    // the answer.
    for (const char *keep : {"orderId", "createdTime", "lastUpdatedTime", "programs", "salesChannel"})
        order.insert(QLatin1String(keep), example.value(QLatin1String(keep)));
    const auto s = [&o](const char *k) { return o.value(QLatin1String(k)).toString(); };
    const auto iso = [&s](const char *k) { return isoUtc(QDateTime::fromString(s(k), Qt::ISODate)); };
    order.insert(QStringLiteral("orderId"), s("AmazonOrderId"));
    order.insert(QStringLiteral("createdTime"), iso("PurchaseDate"));
    order.insert(QStringLiteral("lastUpdatedTime"), iso("LastUpdateDate"));
    QJsonArray programs;
    if (o.value(QStringLiteral("IsPrime")).toBool())
        programs.append(QStringLiteral("PRIME"));
    if (o.value(QStringLiteral("IsBusinessOrder")).toBool())
        programs.append(QStringLiteral("AMAZON_BUSINESS"));
    if (o.value(QStringLiteral("IsPremiumOrder")).toBool())
        programs.append(QStringLiteral("PREMIUM"));
    if (!programs.isEmpty()) // Amazon leaves out an empty list
        order.insert(QStringLiteral("programs"), programs);
    else
        order.remove(QStringLiteral("programs"));
    // Members of the example's channel other than the marketplace id and name stay as they are.
    QJsonObject channel = example.value(QStringLiteral("salesChannel")).toObject();
    channel.insert(QStringLiteral("marketplaceId"), m_scenario.marketplaceId);
    channel.insert(QStringLiteral("marketplaceName"), QStringLiteral("Amazon.de"));
    order.insert(QStringLiteral("salesChannel"), channel);
    // Amazon gives no buyer or address while an order is Pending, nor without the role, nor unasked
    const bool pending = s("OrderStatus") == QLatin1String("Pending") || s("OrderStatus") == QLatin1String("PendingAvailability");
    if (!m_noBuyerRole && !pending && included.contains(QStringLiteral("BUYER")))
        order.insert(QStringLiteral("buyer"), QJsonObject{{"buyerName", s("BuyerName")}, {"buyerEmail", s("BuyerEmail")}});
    if (!m_noBuyerRole && !pending && included.contains(QStringLiteral("RECIPIENT"))) {
        const QJsonObject a = o.value(QStringLiteral("ShippingAddress")).toObject();
        QJsonObject address{{"name", a.value(QStringLiteral("Name"))},         {"addressLine1", a.value(QStringLiteral("AddressLine1"))},
                            {"city", a.value(QStringLiteral("City"))},         {"postalCode", a.value(QStringLiteral("PostalCode"))},
                            {"countryCode", a.value(QStringLiteral("CountryCode"))}};
        // These three appear only when they hold text, while the members above are passed on even
        // as empty strings. The scenario's names are mapped to the API's: everything that is
        // neither AddressLine2 nor Phone becomes stateOrRegion, so a further name in this list
        // needs its own branch.
        for (const char *k : {"AddressLine2", "StateOrRegion", "Phone"})
            if (!a.value(QLatin1String(k)).toString().isEmpty())
                address.insert(QLatin1String(k) == QLatin1String("AddressLine2") ? QStringLiteral("addressLine2")
                               : QLatin1String(k) == QLatin1String("Phone")      ? QStringLiteral("phone")
                                                                                : QStringLiteral("stateOrRegion"),
                               a.value(QLatin1String(k)));
        order.insert(QStringLiteral("recipient"), QJsonObject{{"deliveryAddress", address}});
    }
    // Money as Amazon breaks it out: ITEM and SHIPPING without VAT, TAX (19 % here) with its parts, a DISCOUNT
    // where the scenario has one; the scenario's prices are the VAT-inclusive ones the XML report held.
    const auto cents = [](const QJsonValue &v) { return qRound64(v.toString(QStringLiteral("0.00")).toDouble() * 100.0); };
    const auto money = [](qint64 c) {
        return QJsonObject{{"amount", QString::number(double(c) / 100.0, 'f', 2)}, {"currencyCode", "EUR"}};
    };
    // Takes the VAT out of a gross amount instead of adding it to a net one: 11900 cents contain
    // 1900 cents, and 1999 cents contain 319 after rounding.
    const auto vat = [](qint64 gross) { return qRound64(double(gross) * 19.0 / 119.0); };
    const QJsonObject total = o.value(QStringLiteral("OrderTotal")).toObject();
    const bool proceeds = included.contains(QStringLiteral("PROCEEDS"));
    if (proceeds) {
        // The grand total is the scenario's own OrderTotal and is not summed from the items, so a
        // scenario whose figures should agree must state them consistently. The currency falls
        // back to EUR only here; the item amounts are EUR throughout.
        const qint64 grand = cents(total.value(QStringLiteral("Amount")));
        order.insert(QStringLiteral("proceeds"), QJsonObject{{"grandTotal", QJsonObject{{"amount", QString::number(double(grand) / 100.0, 'f', 2)},
                                                                                        {"currencyCode", total.value(QStringLiteral("CurrencyCode")).toString(QStringLiteral("EUR"))}}}});
    } else {
        order.remove(QStringLiteral("proceeds"));
    }
    // A status that is not in this map, PendingAvailability for one, is answered as PENDING
    // through the default in the lookup below.
    static const QMap<QString, QString> statuses{{QStringLiteral("Pending"), QStringLiteral("PENDING")},
                                                 {QStringLiteral("Unshipped"), QStringLiteral("UNSHIPPED")},
                                                 {QStringLiteral("PartiallyShipped"), QStringLiteral("PARTIALLY_SHIPPED")},
                                                 {QStringLiteral("Shipped"), QStringLiteral("SHIPPED")},
                                                 {QStringLiteral("Canceled"), QStringLiteral("CANCELLED")},
                                                 {QStringLiteral("Unfulfillable"), QStringLiteral("UNFULFILLABLE")}};
    // the service level as Amazon spells it: STANDARD, EXPEDITED, NEXT_DAY, ...
    QString level = s("ShipmentServiceLevelCategory").isEmpty() ? QStringLiteral("Standard") : s("ShipmentServiceLevelCategory");
    // An underscore goes between a lower-case letter and the capital after it, before upper-casing
    // removes the word boundary: NextDay becomes Next_Day and then NEXT_DAY, while Standard just
    // becomes STANDARD.
    level.replace(QRegularExpression(QStringLiteral("([a-z])([A-Z])")), QStringLiteral("\\1_\\2"));
    QJsonObject fulfillment{{"fulfillmentStatus", statuses.value(s("OrderStatus"), QStringLiteral("PENDING"))},
                            {"fulfilledBy", s("FulfillmentChannel") == QLatin1String("AFN") ? QStringLiteral("AMAZON") : QStringLiteral("MERCHANT")},
                            {"fulfillmentServiceLevel", level.toUpper()}};
    // The latest date alone decides whether the window is given; the earliest date is converted
    // without a check of its own, so a scenario should set both. The delivery window works the
    // same way.
    if (!s("LatestShipDate").isEmpty())
        fulfillment.insert(QStringLiteral("shipByWindow"), QJsonObject{{"earliestDateTime", iso("EarliestShipDate")}, {"latestDateTime", iso("LatestShipDate")}});
    if (!s("LatestDeliveryDate").isEmpty())
        fulfillment.insert(QStringLiteral("deliverByWindow"),
                           QJsonObject{{"earliestDateTime", iso("EarliestDeliveryDate")}, {"latestDateTime", iso("LatestDeliveryDate")}});
    if (included.contains(QStringLiteral("FULFILLMENT")))
        order.insert(QStringLiteral("fulfillment"), fulfillment);
    else
        order.remove(QStringLiteral("fulfillment"));
    QJsonArray orderItems;
    for (const QJsonValue &iv : items) {
        const QJsonObject i = iv.toObject();
        // A quantity that is missing or not a number counts as 1. Items read from a report always
        // carry a number, so there a missing Quantity has already become 0.
        QJsonObject item{{"orderItemId", i.value(QStringLiteral("OrderItemId"))},
                         {"quantityOrdered", i.value(QStringLiteral("QuantityOrdered")).toInt(1)},
                         {"product", QJsonObject{{"sellerSku", i.value(QStringLiteral("SellerSKU"))}, {"title", i.value(QStringLiteral("Title"))}}}};
        if (proceeds) {
            const qint64 itemGross = cents(i.value(QStringLiteral("ItemPrice"))), shipGross = cents(i.value(QStringLiteral("ShippingPrice")));
            // VAT is rounded for item and shipping separately, and the net amounts are the
            // differences, so net plus VAT gives back the gross to the cent: 1999 splits into 1680
            // and 319.
            const qint64 itemVat = vat(itemGross), shipVat = vat(shipGross);
            const qint64 discount = cents(i.value(QStringLiteral("PromotionDiscount")));
            QJsonArray breakdowns{QJsonObject{{"type", "ITEM"}, {"subtotal", money(itemGross - itemVat)}},
                                  QJsonObject{{"type", "SHIPPING"}, {"subtotal", money(shipGross - shipVat)}},
                                  QJsonObject{{"type", "TAX"}, {"subtotal", money(itemVat + shipVat)},
                                              {"detailedBreakdowns", QJsonArray{QJsonObject{{"subtype", "ITEM"}, {"value", money(itemVat)}},
                                                                                QJsonObject{{"subtype", "SHIPPING"}, {"value", money(shipVat)}}}}}};
            // The discount is positive in the scenario and negative in the breakdown. With item
            // 119.00, shipping 5.95 and discount 5.00 the parts are 100.00, 5.00, 19.95 and -5.00,
            // which add up to the proceedsTotal of 119.95. TAX is taken from the undiscounted
            // prices. Items from the XML reports have no PromotionDiscount and so no such part.
            if (discount != 0)
                breakdowns.append(QJsonObject{{"type", "DISCOUNT"}, {"subtotal", money(-discount)}});
            item.insert(QStringLiteral("proceeds"), QJsonObject{{"proceedsTotal", money(itemGross + shipGross - discount)}, {"breakdowns", breakdowns}});
        }
        orderItems.append(item);
    }
    order.insert(QStringLiteral("orderItems"), orderItems);
    return order;
}
MwsSandbox::Reply MwsSandbox::ordersApi(const Request &r, QString *operation)
{
    // What follows the version prefix selects the operation. The name is written to the caller's
    // variable before admission, because spAdmission works by operation; on an unknown route it
    // stays untouched.
    const QByteArray rest = r.path.mid(QByteArray("/orders/2026-01-01/").size());
    if (r.method == "GET" && rest == "orders")
        *operation = QStringLiteral("searchOrders");
    else if (r.method == "GET" && rest.startsWith("orders/") && !rest.mid(7).contains('/'))
        *operation = QStringLiteral("getOrder");
    else
        return errors(404, "NotFound", "Resource not found");
    // Admission comes before any parameter is checked, so a refused request gets that answer even
    // if its parameters are wrong too.
    if (const std::optional<Reply> refused = spAdmission(r, *operation))
        return *refused;
    const QUrlQuery q(QString::fromUtf8(r.rawQuery));
    const QMap<QString, QJsonArray> items = scenarioItems();
    // Without includedData this list is empty, and spOrder then leaves out buyer, recipient,
    // proceeds and fulfillment.
    const QStringList included = q.queryItemValue(QStringLiteral("includedData"), QUrl::FullyDecoded).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (*operation == QLatin1String("getOrder")) {
        // The id is decoded only after the route check, so a slash in it counts as a path
        // separator only when sent unescaped. The 7 is the length of "orders/".
        const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.mid(7)));
        for (const QJsonObject &o : m_scenario.orders)
            if (o.value(QStringLiteral("AmazonOrderId")).toString() == id)
                return jsonReply(200, {{"order", spOrder(o, items.value(id), included)}});
        return errors(404, "NotFound", "Order not found");
    }
    // searchOrders: updated after lastUpdatedAfter, or the next page of a pagination token
    const int pageSize = m_scenario.ordersPageSize;
    int from = 0;
    QDateTime after;
    // The two flags are equal when both parameters are present or both are absent; either case is
    // refused.
    if (q.hasQueryItem(QStringLiteral("createdAfter")) == q.hasQueryItem(QStringLiteral("lastUpdatedAfter")))
        return errors(400, "InvalidInput", "Exactly one of createdAfter and lastUpdatedAfter is required");
    // a token's request repeats the first page's parameters: the token carries their digest
    QUrlQuery first = q;
    // The token itself must be left out of the digest, or a follow-up request could never match
    // the first page. The digest covers the remaining query as text, so the same parameters in
    // another order also give a different one.
    first.removeAllQueryItems(QStringLiteral("paginationToken"));
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(first.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    after = QDateTime::fromString(q.queryItemValue(QStringLiteral("lastUpdatedAfter"), QUrl::FullyDecoded), Qt::ISODate);
    if (!after.isValid())
        return errors(400, "InvalidInput", "createdAfter or lastUpdatedAfter is required");
    if (q.hasQueryItem(QStringLiteral("paginationToken"))) {
        const QStringList t = q.queryItemValue(QStringLiteral("paginationToken"), QUrl::FullyDecoded).split(QLatin1Char('|'));
        // The token is digest, bar, offset. Without a bar the second part is empty and reads as 0,
        // which is refused like any offset that is not a positive number, as a token is only
        // issued for a page after the first.
        from = t.value(1).toInt();
        if (t.value(0) != digest || from <= 0)
            return errors(400, "InvalidInput", "Invalid paginationToken: the request must repeat the parameters of the first page");
    }
    // The offset in a token counts positions in this filtered list, which is rebuilt for every
    // request. It keeps the scenario's order and is not sorted by date, so paging relies on the
    // filter giving the same list each time.
    QList<QJsonObject> matching;
    for (const QJsonObject &o : m_scenario.orders)
        if (QDateTime::fromString(o.value(QStringLiteral("LastUpdateDate")).toString(), Qt::ISODate) >= after) // at or after
            matching << o;
    // The reset comes after the token check, so even in this mode a token that does not fit the
    // query is refused.
    if (m_repeatingToken)
        from = 0; // the same page and the same token, for ever
    QJsonObject answer{{"orders", QJsonArray{}}};
    QJsonArray page;
    // An offset past the end gives an empty page without an error.
    for (int i = from; i < matching.size() && i < from + pageSize; ++i)
        page.append(spOrder(matching.at(i), items.value(matching.at(i).value(QStringLiteral("AmazonOrderId")).toString()), included));
    answer.insert(QStringLiteral("orders"), page);
    // A token is given only while orders remain. With 5 matches and a page size of 2 the offsets
    // are 2 and 4, and the page from 4 ends without a token. In repeating mode the offset stays at
    // the page size, so the token never changes.
    if (from + pageSize < matching.size() || (m_repeatingToken && !matching.isEmpty()))
        answer.insert(QStringLiteral("pagination"),
                      QJsonObject{{"nextToken", QString(digest + QLatin1Char('|') + QString::number(m_repeatingToken ? pageSize : from + pageSize))}});
    return jsonReply(200, answer);
}

// The access token and the usage plan: nothing when the request may go on.
