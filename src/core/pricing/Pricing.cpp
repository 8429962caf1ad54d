#include "pricing/Pricing.h"

#include "pricing/ListingsEvaluator.h"
#include "reports/Reports.h"
#include "shell/LogBook.h"
#include "shell/Scheduler.h"
#include "storage/TDM2.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <QSqlRecord>


Pricing::Pricing(const Clock &clock, LogBook &log, TDM2 &dm) : m_clock(clock), m_log(log), m_dm(dm), m_table(dm) {}

Pricing::~Pricing() = default;

void Pricing::addEvaluators(Reports &reports)
{
    m_listings.clear();
    m_listings.push_back(std::make_unique<QuantityListingsEvaluator>(m_clock, m_log, m_dm));
    m_listings.push_back(std::make_unique<PriceListingsEvaluator>(m_clock, m_log, m_dm));
    m_listings.push_back(std::make_unique<FullListingsEvaluator>(m_clock, m_log, m_dm));
    for (const auto &e : m_listings)
        reports.addEvaluator(e.get());
}

void Pricing::registerWork(Scheduler &scheduler)
{
    scheduler.addStep({9, 10, [this] { return AmzGetLowestOfferListings(); }});
}

bool Pricing::AmzGetLowestOfferListings()
{
    const QStringList asked = m_table.lowestPriceBatch();
    // Without a SKU there is nothing to ask yet (MWS would refuse a request without SellerSKUList).
    if (asked.isEmpty())
        return true;
    if (!m_gateway)
        return false;
    const std::optional<QList<PricingGateway::Lowest>> results = m_gateway->lowestOffers(asked);
    if (!results)
        return false;
    store(*results, asked);
    return true;
}

void Pricing::store(const QList<PricingGateway::Lowest> &results, const QStringList &asked)
{
    for (const PricingGateway::Lowest &l : results) {
        if (!asked.isEmpty() && !asked.contains(l.sku)) {
            m_log.writelogentry(QStringLiteral("Ergebnis für nicht angefragte SKU übergangen: ") + l.sku);
            continue;
        }
        // the amounts as the answer wrote them, where the gateway kept them
        const QString amounts = l.texts.size() == 3 ? l.texts.join(QLatin1Char(' '))
                                                    : QString::number(l.listing, 'f', 2) + QLatin1Char(' ')
                                                          + QString::number(l.landed, 'f', 2) + QLatin1Char(' ')
                                                          + QString::number(l.shipping, 'f', 2);
        if (!l.readable) {
            m_log.writelogentry(QStringLiteral("Preis nicht lesbar für SKU ") + l.sku
                                + (l.texts.size() == 3 ? QStringLiteral(": ") + amounts : QString()));
            m_table.stampAsked(l.sku); // prices unchanged; its turn comes again after the others
            continue;
        }
        m_log.writelogentry(l.sku + QLatin1Char(' ') + amounts);
        m_table.storeLowestPrice(l.sku, l.listing, l.landed, l.shipping);
    }
}
