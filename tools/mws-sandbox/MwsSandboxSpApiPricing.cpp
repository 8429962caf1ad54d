// The sandbox's SP-API Product Pricing: getListingOffersBatch from the scenario's offers.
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

// Prices a batch of SKUs, giving one response for each request in the order received. After
// method, admission and batch size are checked, each entry is handled on its own: the SKU is cut
// out of its uri, the example's payload is copied, and its offers are replaced by a fixed own
// offer plus the scenario's offers for that SKU. A uri that does not fit fails only its own entry
// with status 400, while the batch as a whole is still answered with 200.
MwsSandbox::Reply MwsSandbox::listingOffersBatch(const Request &r)
{
    if (r.method != "POST")
        return errors(404, "NotFound", "Resource not found");
    if (const std::optional<Reply> refused = spAdmission(r, QStringLiteral("getListingOffersBatch")))
        return *refused;
    // A body that is not valid JSON or has no requests array ends up as an empty array here, so
    // the size check below refuses it too.
    const QJsonArray requests = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("requests")).toArray();
    if (requests.isEmpty() || requests.size() > 20)
        return errors(400, "InvalidInput", "1 to 20 requests are required");
    // every answer in the shape of Amazon's example, with the scenario's offers and the seller's own
    const QJsonObject shape = spExample("getListingOffersBatch.200.sandbox-static-0.json").value(QStringLiteral("responses")).toArray().first().toObject();
    QJsonArray responses;
    for (const QJsonValue &v : requests) {
        const QJsonObject req = v.toObject();
        const QString uri = req.value(QStringLiteral("uri")).toString();
        static const QRegularExpression path(QStringLiteral("^/products/pricing/v0/listings/([^/]+)/offers$"));
        const QRegularExpressionMatch m = path.match(uri);
        QJsonObject response = shape;
        // The body is replaced as a whole, so the example's payload does not appear beside the
        // errors.
        if (!m.hasMatch()) {
            response.insert(QStringLiteral("status"), QJsonObject{{"statusCode", 400}, {"reasonPhrase", "Bad Request"}});
            response.insert(QStringLiteral("body"), QJsonObject{{"errors", QJsonArray{QJsonObject{{"code", "InvalidInput"}, {"message", "Invalid uri"}}}}});
            responses.append(response);
            continue;
        }
        // The SKU is decoded after matching: AB%20C becomes AB C, the form in which the scenario's
        // offers are looked up. An escaped slash passes the pattern and becomes part of the SKU.
        const QString sku = QString::fromUtf8(QByteArray::fromPercentEncoding(m.captured(1).toUtf8()));
        // Each entry starts from a fresh copy of the example's payload, so nothing carries over
        // from the previous SKU. Members not set below keep the example's values.
        QJsonObject payload = shape.value(QStringLiteral("body")).toObject().value(QStringLiteral("payload")).toObject();
        payload.insert(QStringLiteral("SKU"), sku);
        payload.insert(QStringLiteral("Identifier"), QJsonObject{{"MarketplaceId", m_scenario.marketplaceId}, {"ItemCondition", "New"}, {"SellerSKU", sku}});
        const auto money = [](double amount) { return QJsonObject{{"CurrencyCode", "EUR"}, {"Amount", amount}}; };
        // every offer with its shipping time, as the model requires
        const QJsonObject shippingTime{{"minimumHours", 24}, {"maximumHours", 48}, {"availabilityType", "NOW"}};
        // The seller's own offer comes first and costs 99.00 with free shipping for whatever SKU
        // is asked. A SKU without scenario offers therefore still gets a list of one.
        QJsonArray offers{QJsonObject{{"MyOffer", true}, {"SubCondition", "new"}, {"SellerId", m_scenario.merchantId},
                                      {"ListingPrice", money(99.0)}, {"Shipping", money(0.0)}, {"ShippingTime", shippingTime},
                                      {"IsFulfilledByAmazon", false}}};
        for (const QJsonValue &ov : m_scenario.offers.value(sku).toArray()) {
            const QJsonObject o = ov.toObject();
            // Scenario prices are strings such as "89.90" and become JSON numbers here; a missing
            // or non-string price counts as 0. Only a fulfillmentChannel of exactly Amazon sets
            // IsFulfilledByAmazon. The other offers all share one seller id, so they cannot be
            // told apart by seller.
            offers.append(QJsonObject{{"MyOffer", false},
                                      {"SubCondition", o.value(QStringLiteral("subcondition")).toString(QStringLiteral("new"))},
                                      {"SellerId", "A1OTHERSELLER"},
                                      {"ListingPrice", money(o.value(QStringLiteral("listingPrice")).toString().toDouble())},
                                      {"Shipping", money(o.value(QStringLiteral("shipping")).toString().toDouble())},
                                      {"ShippingTime", shippingTime},
                                      {"IsFulfilledByAmazon", o.value(QStringLiteral("fulfillmentChannel")).toString() == QLatin1String("Amazon")}});
        }
        payload.insert(QStringLiteral("Offers"), offers);
        response.insert(QStringLiteral("status"), QJsonObject{{"statusCode", 200}, {"reasonPhrase", "OK"}});
        response.insert(QStringLiteral("body"), QJsonObject{{"payload", payload}});
        response.insert(QStringLiteral("request"), QJsonObject{{"MarketplaceId", req.value(QStringLiteral("MarketplaceId"))}, {"SellerSKU", sku},
                                                               {"CustomerType", "Consumer"}, {"ItemCondition", "New"}});
        responses.append(response);
    }
    return jsonReply(200, {{"responses", responses}});
}
