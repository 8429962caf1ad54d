/*
 * Keeps the lowest offers current by asking the gateway for batches of SKUs and storing the
 * answers. The work step and the catch-up pass share askBatches and differ in the query that picks
 * the SKUs and in their time bound. Storing a result also moves its SKU back in the rotation, so
 * each batch has to be stored before the next one is picked. The step's start time and the rest
 * time after a failure keep the catch-up out of the step's way.
 */
#include "pricing/Pricing.h"

#include "pricing/ListingsEvaluator.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/Scheduler.h"
#include "storage/TDM2.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QSet>
#include <QRegularExpression>

#include <cmath>
#include <QSqlRecord>


Pricing::Pricing(const Clock &clock, LogBook &log, TDM2 &dm) : m_clock(clock), m_log(log), m_dm(dm), m_table(dm) {}

Pricing::~Pricing() = default;

void Pricing::addEvaluators(Reports &reports)
{
    // A second call destroys the earlier evaluators; reports gets bare pointers, while m_listings
    // owns the objects.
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
    scheduler.addPass({.name = QStringLiteral("PreiseNachholen"), .order = PassOrder::PreiseNachholen, .work = PassResult::of([this] { PreiseNachholen(); })});
}

bool Pricing::AmzGetLowestOfferListings()
{
    m_stepStarted = m_clock.utcNow();
    return askBatches([this] { return m_table.lowestPriceBatch(); }, StepBoundMs);
}

void Pricing::PreiseNachholen()
{
    if (!m_gateway || m_gateway->msUntilNextRequest() < 0)
        return;
    const QDateTime now = m_clock.utcNow();
    // The last comparison covers a clock set back: a start in the future gives a negative secsTo,
    // which is below 60 and would block the pass until the clock caught up.
    if ((m_stepStarted.isValid() && m_stepStarted.secsTo(now) < 60 && m_stepStarted <= now)
        || (m_catchUpRestUntil.isValid() && now < m_catchUpRestUntil))
        return;
    // The wait is compared first, which spares the query when no request would fit into the bound.
    if (m_gateway->msUntilNextRequest() >= CatchUpBoundMs || m_table.stalePriceBatch().isEmpty())
        return;
    // Checked only once there is a SKU to ask; a failed check sets no rest, so the next pass tries
    // again.
    if (m_credentials && !m_credentials())
        return;
    if (!askBatches([this] { return m_table.stalePriceBatch(); }, CatchUpBoundMs))
        m_catchUpRestUntil = now.addSecs(10 * 60);
}

bool Pricing::askBatches(const std::function<QStringList()> &next, int boundMs)
{
    QElapsedTimer spent; // the bound holds on the clock and in real time (requests take time the clock may not show)
    spent.start();
    const QDateTime started = m_clock.utcNow();
    const auto elapsed = [&] { return qMax(spent.elapsed(), started.msecsTo(m_clock.utcNow())); };
    QSet<QString> done; // asked in this run: met again, every listing has had its turn
    for (int round = 0;; ++round) {
        const QStringList asked = next();
        // Without a SKU there is nothing to ask yet (MWS would refuse a request without SellerSKUList).
        if (asked.isEmpty())
            return true;
        if (!m_gateway)
            return false;
        // One repeated SKU ends the run. This also stops a loop over a SKU the gateway returned no
        // result for, as it was not stamped and can be picked again.
        for (const QString &sku : asked)
            if (done.contains(sku))
                return true;
        const std::optional<QList<PricingGateway::Lowest>> results = m_gateway->lowestOffers(asked);
        if (!results)
            return round > 0; // the batches before it are stored
        store(*results, asked);
        for (const QString &sku : asked)
            done.insert(sku);
        const qint64 wait = m_gateway->msUntilNextRequest();
        // The wait counts towards the bound: with 20000 ms allowed and 17000 spent, a wait of 3000
        // ends the run and one of 2900 leads to another round. The first request is sent before
        // this test.
        if (wait < 0 || elapsed() + wait >= boundMs)
            return true;
        m_clock.pause(int(wait));
    }
}

void Pricing::store(const QList<PricingGateway::Lowest> &results, const QStringList &asked)
{
    for (const PricingGateway::Lowest &l : results) {
        // Without this check a stray result would change the prices and the time of a listing that
        // was not asked for.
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
