#pragma once
// Price monitoring: the lowest competing offers of the seller's SKUs.

#include "pricing/ArticleTable.h"
#include <QDomDocument>
#include <QString>
#include <QStringList>

#include <memory>
#include <functional>
#include <optional>
#include <vector>

class Clock;
class LogBook;
class ReportEvaluator;
class Reports;
class Scheduler;
class TDM2;

// Another gateway's lowest offers (the SP-API's) in place of MWS's GetLowestOfferListingsForSKU.
class PricingGateway
{
public:
    struct Lowest
    {
        QString sku;
        bool readable = false;  // false: the answer for this SKU could not be read (prices stay, the date moves on)
        double listing = 0, landed = 0, shipping = 0;
        QStringList texts; // listing, landed, shipping as the answer wrote them (for the log book); may be empty
    };
    virtual ~PricingGateway() = default;
    // The lowest competing offer of each SKU asked; nothing when the request failed as a whole.
    virtual std::optional<QList<Lowest>> lowestOffers(const QStringList &skus) = 0;
    // How long until the usage plan allows the next request (0: now); -1 where the gateway keeps no copy of it
    // (one request a step).
    virtual qint64 msUntilNextRequest() { return -1; }
};

// Price monitoring: the lowest competing new offer of the seller's own listings (work step 9). Twenty
// listings a request, never-priced first; the first offer of each result is stored with the server's time. Where
// the gateway knows its usage plan, the step asks the next twenty as soon as the plan allows, until StepBoundMs
// have passed or every listing has had its turn.
class Pricing
{
public:
    Pricing(const Clock &clock, LogBook &log, TDM2 &dm);
    ~Pricing();

    void registerWork(Scheduler &scheduler);
    static constexpr int StepBoundMs = 20000; // the tick stays short
    // Between the steps, a tail pass asks the SKUs not asked for ArticleTable::StaleAfterHours while the usage
    // plan allows, for at most CatchUpBoundMs a tick: step 9 alone asks 200 SKUs every ten minutes, and a shop
    // of 100,000 listings would see each price only every four days.
    static constexpr int CatchUpBoundMs = 8000;
    void setCredentialCheck(std::function<bool()> check) { m_credentials = std::move(check); }
    // The gateway that asks Amazon (MWS's or the SP-API's, as the builder picks).
    void setGateway(PricingGateway *gateway) { m_gateway = gateway; }
    // The evaluation of the three listings reports.
    void addEvaluators(Reports &reports);

    // The caller (the scheduler) has loaded the credentials.
    bool AmzGetLowestOfferListings();
    // The catch-up pass (a gateway that keeps no copy of its usage plan asks only in step 9).
    void PreiseNachholen();
    // Stores each result: its prices with the server's time; one that could not be read is logged and only its date
    // moves on. asked: the SKUs of the request; a result for another SKU is passed over (empty: every result counts).
    void store(const QList<PricingGateway::Lowest> &results, const QStringList &asked = {});

private:
    // Asks batch after batch while the usage plan allows and boundMs have not passed; false when the first failed.
    bool askBatches(const std::function<QStringList()> &next, int boundMs);
    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    ArticleTable m_table;
    std::vector<std::unique_ptr<ReportEvaluator>> m_listings;
    PricingGateway *m_gateway = nullptr;
    std::function<bool()> m_credentials;
    QDateTime m_stepStarted;     // the last step 9 (the catch-up leaves its tick alone)
    QDateTime m_catchUpRestUntil; // a failed catch-up rests as long as the step's spacing
};
