#pragma once
// The lowest competing offers through getListingOffersBatch.

#include "pricing/Pricing.h"

class SpApiClient;

// The lowest offers of the SP-API gateway: one getListingOffersBatch of up to 20 of the seller's SKUs (new
// items, consumers, the seller's marketplace); per SKU the lowest landed price among the other sellers'
// offers (the seller's own offer is in the list and left out), with its listing price and shipping; no
// other offer: all three 0, as MWS answered an empty list.
class SpApiPricing : public PricingGateway
{
public:
    explicit SpApiPricing(SpApiClient &client) : m_client(client) {}
    std::optional<QList<Lowest>> lowestOffers(const QStringList &skus) override;
    qint64 msUntilNextRequest() override;

private:
    SpApiClient &m_client;
};
