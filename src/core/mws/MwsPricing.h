#pragma once
// The lowest competing offers through MWS's GetLowestOfferListingsForSKU.

#include "net/RequestQuota.h"
#include "pricing/Pricing.h"

#include <QDomDocument>

class Clock;
class LogBook;
class MwsClient;

// The lowest offers of the MWS gateway: one GetLowestOfferListingsForSKU of up to 20 SKUs; per result the first
// offer in document order (none: all three 0), its amounts as MWS wrote them.
class MwsPricing : public PricingGateway
{
public:
    MwsPricing(const Clock &clock, LogBook &log, MwsClient &mws) : m_clock(clock), m_log(log), m_mws(mws) {}
    std::optional<QList<Lowest>> lowestOffers(const QStringList &skus) override;
    qint64 msUntilNextRequest() override;
    // The results of an answer; a result that names no SKU is logged and left out, one whose amount is no
    // decimal with a point comes as not readable.
    static QList<Lowest> read(const QDomDocument &answer, LogBook &log);

private:
    const Clock &m_clock;
    LogBook &m_log;
    MwsClient &m_mws;
    // GetLowestOfferListingsForSKU: 20 requests, then 10 items a second, a request of 20 SKUs every two seconds.
    RequestQuota m_quota{20, 2.0};
};
