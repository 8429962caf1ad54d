/*
 * Asks Amazon for the offers on a list of SKUs in one batched call and reduces each SKU's answer
 * to its lowest landed price. The batch carries one inner GET per SKU; the responses are walked
 * one by one, and each amount is screened before it counts. The waiting time comes from the
 * client's count of requests left for that same operation, so both methods depend on the client's
 * state.
 */
#include "spapi/SpApiPricing.h"

#include "spapi/SpApiClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

namespace {
// An amount as a number of the answer; negative, NaN or missing is no price.
bool amountOf(const QJsonObject &money, double *value)
{
    const QJsonValue a = money.value(QStringLiteral("Amount"));
    if (!a.isDouble() || !std::isfinite(a.toDouble()) || a.toDouble() < 0)
        return false;
    *value = a.toDouble();
    return true;
}
} // namespace

// No value means the whole call failed; an entry with readable false means only that SKU's answer
// was unusable. Responses that name no SKU are dropped, so match entries by sku, not by position.
// The list is not split here: the caller keeps it within the batch size.
std::optional<QList<PricingGateway::Lowest>> SpApiPricing::lowestOffers(const QStringList &skus)
{
    QJsonArray requests;
    for (const QString &sku : skus) {
        // The SKU is one path segment, so it is percent-encoded: "A/B 1" becomes "A%2FB%201",
        // where a raw slash would split the path.
        const QString uri = QStringLiteral("/products/pricing/v0/listings/") + QString::fromLatin1(QUrl::toPercentEncoding(sku))
                            + QStringLiteral("/offers");
        requests.append(QJsonObject{{QStringLiteral("uri"), uri},
                                    {QStringLiteral("method"), QStringLiteral("GET")},
                                    {QStringLiteral("MarketplaceId"), m_client.marketplaceId()},
                                    {QStringLiteral("ItemCondition"), QStringLiteral("New")},
                                    {QStringLiteral("CustomerType"), QStringLiteral("Consumer")}});
    }
    SpApiCall call;
    call.body = QJsonDocument(QJsonObject{{QStringLiteral("requests"), requests}});
    const SpApiResult r = m_client.execute(SpOp::GetListingOffersBatch, call);
    if (!r.ok)
        return std::nullopt;
    QList<Lowest> out;
    for (const QJsonValue &v : r.json.object().value(QStringLiteral("responses")).toArray()) {
        const QJsonObject response = v.toObject();
        const QJsonObject payload = response.value(QStringLiteral("body")).toObject().value(QStringLiteral("payload")).toObject();
        Lowest l;
        l.sku = payload.value(QStringLiteral("SKU")).toString();
        if (l.sku.isEmpty())
            l.sku = response.value(QStringLiteral("request")).toObject().value(QStringLiteral("SellerSKU")).toString();
        if (l.sku.isEmpty())
            continue;
        if (response.value(QStringLiteral("status")).toObject().value(QStringLiteral("statusCode")).toInt() != 200) {
            out << l; // not readable: dated as asked
            continue;
        }
        l.readable = true;
        bool found = false;
        for (const QJsonValue &ov : payload.value(QStringLiteral("Offers")).toArray()) {
            const QJsonObject offer = ov.toObject();
            if (offer.value(QStringLiteral("MyOffer")).toBool())
                continue; // the seller's own offer is no competitor
            double listing = 0, shipping = 0;
            if (!amountOf(offer.value(QStringLiteral("ListingPrice")).toObject(), &listing)
                || !amountOf(offer.value(QStringLiteral("Shipping")).toObject(), &shipping)) {
                // The unreadable offer might be the cheapest, so the SKU gets no price at all; the
                // zeros below erase a minimum found so far.
                l.readable = false;
                break;
            }
            // Offers of 10.00 + 3.00 and 11.50 + 0 give 13.00 first, then 11.50 replaces it. On a
            // tie the earlier offer stays.
            if (!found || listing + shipping < l.landed) {
                l.listing = listing;
                l.shipping = shipping;
                l.landed = listing + shipping;
                found = true;
            }
        }
        if (!l.readable)
            l.listing = l.landed = l.shipping = 0;
        out << l;
    }
    return out;
}

qint64 SpApiPricing::msUntilNextRequest()
{
    // the program's copy of the usage plan (Amazon's rate where an answer named it)
    const double left = m_client.requestsLeft(SpOp::GetListingOffersBatch);
    if (left >= 1.0)
        return 0;
    const double rate = m_client.rate(SpOp::GetListingOffersBatch);
    // With 0.25 requests left at 0.5 per second, 0.75 / 0.5 * 1000 gives 1500, so 1501 ms. Without
    // a positive rate the answer is -1, no known time.
    return rate > 0 ? qint64(std::ceil((1.0 - left) / rate * 1000.0)) + 1 : -1;
}
