// Orders and products: ListOrders and its pages, GetOrder, the lowest offers.
#include "MwsSandbox.h"
#include "SandboxXml.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QMessageAuthenticationCode>
#include <QStringEncoder>
#include <QUrlQuery>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

using namespace SandboxXml;

// Answers the order and product queries from the scenario's JSON, each reply being written through
// a Doc and its stream writer. A list query filters the orders by date, sends one page and parks
// the remainder in m_pages under a fresh token. The follow-up call takes that remainder back and
// runs through the same paging code, so it may park a shorter one under another token. Lookups by
// order id and by SKU keep no such state between calls. Parameters are checked before a Doc is
// opened, so a refused request gets an error reply and no half-written document.
MwsSandbox::Reply MwsSandbox::listOrders(const QMap<QString, QString> &p, bool byToken)
{
    const QString action = byToken ? QStringLiteral("ListOrdersByNextToken") : QStringLiteral("ListOrders");
    QList<QJsonObject> matching;
    if (byToken) {
        const QString token = p.value(QStringLiteral("NextToken"));
        if (!m_pages.contains(token))
            return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid NextToken"), action);
        // take removes the entry, so a token works once; sending it again gets the Invalid
        // NextToken error. The orders were filtered for the first page, so dates sent along with a
        // token are not looked at.
        matching = m_pages.take(token);
    } else {
        // LastUpdatedAfter wins when both are present, even if it is empty: contains looks at the
        // key alone, so an empty LastUpdatedAfter beside a filled CreatedAfter ends in
        // MissingParameter.
        const QString afterText = p.contains(QStringLiteral("LastUpdatedAfter")) ? p.value(QStringLiteral("LastUpdatedAfter"))
                                                                                 : p.value(QStringLiteral("CreatedAfter"));
        if (afterText.isEmpty())
            return error(400, QStringLiteral("MissingParameter"),
                         QStringLiteral("Either CreatedAfter or LastUpdatedAfter must be given"), action);
        const QDateTime after = parseDate(afterText);
        if (!after.isValid())
            return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid date ") + afterText, action);
        const bool byUpdate = p.contains(QStringLiteral("LastUpdatedAfter"));
        for (const QJsonObject &o : m_scenario.orders) {
            const QDateTime d = parseDate(o.value(byUpdate ? QStringLiteral("LastUpdateDate") : QStringLiteral("PurchaseDate")).toString());
            // The bound is inclusive, so an order dated exactly at the limit is listed. One whose
            // date is absent or can't be parsed is left out silently.
            if (d.isValid() && d >= after)
                matching << o;
        }
    }
    const int page = m_scenario.ordersPageSize;
    QString next;
    // With a page size of 2 and 5 matches, the replies carry 2, 2 and 1 orders, and the first two
    // of them a token. The remainder must be stored before matching is cut, or it would be lost.
    if (matching.size() > page) {
        next = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_pages.insert(next, matching.mid(page));
        matching = matching.mid(0, page);
    }
    Doc d(action + QStringLiteral("Response"), kOrdersNs);
    d.w.writeStartElement(action + QStringLiteral("Result"));
    if (!next.isEmpty())
        d.w.writeTextElement(QStringLiteral("NextToken"), next);
    // Two minutes before now(). 19 characters is the length of yyyy-MM-ddTHH:mm:ss, so whatever
    // follows the seconds is cut off and Z is appended.
    d.w.writeTextElement(QStringLiteral("LastUpdatedBefore"), mwsDate(now().addSecs(-120)).left(19) + QLatin1Char('Z'));
    d.w.writeStartElement(QStringLiteral("Orders"));
    for (const QJsonObject &o : matching)
        writeJson(d.w, QStringLiteral("Order"), o);
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}

// Scans the scenario's orders once for each id, so the reply follows the sequence of the request
// and not that of the scenario. An unknown id adds nothing and raises no error; without ids the
// Orders element stays empty.
MwsSandbox::Reply MwsSandbox::getOrder(const QMap<QString, QString> &p)
{
    const QStringList ids = indexed(p, QStringLiteral("AmazonOrderId.Id."));
    // Exactly 50 ids pass; 51 refuse the whole request instead of shortening the list.
    if (ids.size() > 50)
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("At most 50 AmazonOrderId values"),
                     QStringLiteral("GetOrder"));
    Doc d(QStringLiteral("GetOrderResponse"), kOrdersNs);
    d.w.writeStartElement(QStringLiteral("GetOrderResult"));
    d.w.writeStartElement(QStringLiteral("Orders"));
    for (const QString &id : ids)
        for (const QJsonObject &o : m_scenario.orders)
            if (o.value(QStringLiteral("AmazonOrderId")).toString() == id)
                writeJson(d.w, QStringLiteral("Order"), o);
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}


// Judges each SKU on its own, so an unknown one gives a ClientError element inside a reply that
// still carries the good ones; too many SKUs fail the request as a whole.
MwsSandbox::Reply MwsSandbox::lowestOffers(const QMap<QString, QString> &p)
{
    const QStringList skus = indexed(p, QStringLiteral("SellerSKUList.SellerSKU."));
    if (skus.size() > 20)
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("At most 20 SellerSKU values"),
                     QStringLiteral("GetLowestOfferListingsForSKU"));
    Doc d(QStringLiteral("GetLowestOfferListingsForSKUResponse"), kProductsNs);
    for (const QString &sku : skus) {
        d.w.writeStartElement(QStringLiteral("GetLowestOfferListingsForSKUResult"));
        d.w.writeAttribute(QStringLiteral("SellerSKU"), sku);
        // QXmlStreamWriter takes attributes only straight after the start element, so both
        // branches write status before their first child.
        if (!m_scenario.offers.contains(sku)) {
            d.w.writeAttribute(QStringLiteral("status"), QStringLiteral("ClientError"));
            d.w.writeStartElement(QStringLiteral("Error"));
            d.w.writeTextElement(QStringLiteral("Type"), QStringLiteral("Sender"));
            d.w.writeTextElement(QStringLiteral("Code"), QStringLiteral("InvalidParameterValue"));
            d.w.writeTextElement(QStringLiteral("Message"), QStringLiteral("SellerSKU ") + sku
                                                               + QStringLiteral(" is not a valid SKU for marketplace ")
                                                               + m_scenario.marketplaceId);
            // These two closings end Error and the SKU's result, because the continue skips the
            // ones at the end of the loop body.
            d.w.writeEndElement();
            d.w.writeEndElement();
            continue;
        }
        d.w.writeAttribute(QStringLiteral("status"), QStringLiteral("Success"));
        d.w.writeTextElement(QStringLiteral("AllOfferListingsConsidered"), QStringLiteral("true"));
        d.w.writeStartElement(QStringLiteral("Product"));
        d.w.writeStartElement(QStringLiteral("Identifiers"));
        d.w.writeStartElement(QStringLiteral("SKUIdentifier"));
        d.w.writeTextElement(QStringLiteral("MarketplaceId"), m_scenario.marketplaceId);
        d.w.writeTextElement(QStringLiteral("SellerId"), m_scenario.merchantId);
        d.w.writeTextElement(QStringLiteral("SellerSKU"), sku);
        d.w.writeEndElement();
        d.w.writeEndElement();
        d.w.writeStartElement(QStringLiteral("LowestOfferListings"));
        // A SKU that is present with an empty array is still a Success, with no listing inside.
        for (const QJsonValue &v : m_scenario.offers.value(sku).toArray()) {
            const QJsonObject o = v.toObject();
            const double listing = o.value(QStringLiteral("listingPrice")).toString().toDouble();
            const double shipping = o.value(QStringLiteral("shipping")).toString().toDouble();
            d.w.writeStartElement(QStringLiteral("LowestOfferListing"));
            d.w.writeStartElement(QStringLiteral("Qualifiers"));
            d.w.writeTextElement(QStringLiteral("ItemCondition"), o.value(QStringLiteral("condition")).toString(QStringLiteral("New")));
            d.w.writeTextElement(QStringLiteral("ItemSubcondition"), o.value(QStringLiteral("subcondition")).toString(QStringLiteral("New")));
            d.w.writeTextElement(QStringLiteral("FulfillmentChannel"), o.value(QStringLiteral("fulfillmentChannel")).toString(QStringLiteral("Merchant")));
            d.w.writeTextElement(QStringLiteral("ShipsDomestically"), QStringLiteral("True"));
            d.w.writeStartElement(QStringLiteral("ShippingTime"));
            d.w.writeTextElement(QStringLiteral("Max"), QStringLiteral("0-2 days"));
            d.w.writeEndElement();
            d.w.writeTextElement(QStringLiteral("SellerPositiveFeedbackRating"), QStringLiteral("95-97%"));
            d.w.writeEndElement();
            d.w.writeTextElement(QStringLiteral("NumberOfOfferListingsConsidered"), QStringLiteral("1"));
            // Unlike the prices, this is read as a JSON number; a quoted or absent count becomes
            // 100.
            d.w.writeTextElement(QStringLiteral("SellerFeedbackCount"), QString::number(o.value(QStringLiteral("feedbackCount")).toInt(100)));
            d.w.writeStartElement(QStringLiteral("Price"));
            // The sum is rounded only when it is formatted: 12.5 and 3.99 give 16.49, 12.50 and
            // 3.99.
            money(d.w, QStringLiteral("LandedPrice"), QString::number(listing + shipping, 'f', 2));
            money(d.w, QStringLiteral("ListingPrice"), QString::number(listing, 'f', 2));
            money(d.w, QStringLiteral("Shipping"), QString::number(shipping, 'f', 2));
            d.w.writeEndElement();
            d.w.writeTextElement(QStringLiteral("MultipleOffersAtLowestPrice"), QStringLiteral("False"));
            d.w.writeEndElement();
        }
        // Closes LowestOfferListings, Product and the SKU's result, from the inside out.
        d.w.writeEndElement();
        d.w.writeEndElement();
        d.w.writeEndElement();
    }
    return d.reply(requestId());
}
