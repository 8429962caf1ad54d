#include "pricing/Pricing.h"

#include "mws/MwsClient.h"
#include "pricing/ListingsEvaluator.h"
#include "reports/Reports.h"
#include "shell/LogBook.h"
#include "shell/Scheduler.h"
#include "storage/TDM2.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <QSqlRecord>

namespace {
// An amount as MWS writes it: a decimal with a point, no sign, no exponent ("NaN", "inf", "1e308" and "-5.00"
// are no price).
bool readAmount(const QString &text, double *value)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}(\\.[0-9]+)?$"));
    if (!decimal.match(text).hasMatch())
        return false;
    bool ok = false;
    *value = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(*value);
}

QString localName(const QDomElement &e)
{
    const QString t = e.localName().isEmpty() ? e.tagName() : e.localName();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    return colon >= 0 ? t.mid(colon + 1) : t;
}
// The first child element of that local name (the documented answer redefines the namespace on Product).
QDomElement child(const QDomNode &parent, const QString &name)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (localName(e) == name)
            return e;
    return {};
}
} // namespace

Pricing::Pricing(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws)
    : m_clock(clock), m_log(log), m_dm(dm), m_table(dm), m_mws(mws)
{
}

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
    MwsCall call;
    call.items = m_table.lowestPriceBatch();
    // Without a SKU the request lacks SellerSKUList and MWS refuses it (MissingParameter): nothing to ask yet.
    if (call.items.isEmpty())
        return true;
    const QStringList asked = call.items;
    if (m_gateway) {
        const std::optional<QList<PricingGateway::Lowest>> results = m_gateway->lowestOffers(asked);
        if (!results)
            return false;
        for (const PricingGateway::Lowest &l : *results) {
            if (!asked.contains(l.sku)) {
                m_log.writelogentry(QStringLiteral("Ergebnis für nicht angefragte SKU übergangen: ") + l.sku);
                continue;
            }
            if (!l.readable) {
                m_log.writelogentry(QStringLiteral("Preis nicht lesbar für SKU ") + l.sku);
                m_table.stampAsked(l.sku); // prices unchanged; its turn comes again after the others
                continue;
            }
            m_log.writelogentry(l.sku + QLatin1Char(' ') + QString::number(l.listing, 'f', 2) + QLatin1Char(' ')
                                + QString::number(l.landed, 'f', 2) + QLatin1Char(' ') + QString::number(l.shipping, 'f', 2));
            m_table.storeLowestPrice(l.sku, l.listing, l.landed, l.shipping);
        }
        return true;
    }
    call.evaluate = [this, asked](QDomDocument &doc) { AmzGetLowestOfferListingsVerarbeiten(doc, asked); };
    return m_mws.execute(MwsOp::GetLowestOfferListings, call).ok;
}

void Pricing::AmzGetLowestOfferListingsVerarbeiten(const QDomDocument &answer, const QStringList &asked)
{
    for (QDomElement result = answer.documentElement().firstChildElement(); !result.isNull();
         result = result.nextSiblingElement()) {
        if (localName(result) != QLatin1String("GetLowestOfferListingsForSKUResult"))
            continue;
        if (!result.hasAttribute(QStringLiteral("SellerSKU"))) {
            m_log.writelogentry(QStringLiteral("Ergebnis ohne SellerSKU übergangen"));
            continue;
        }
        const QString sku = result.attribute(QStringLiteral("SellerSKU"));
        if (!asked.isEmpty() && !asked.contains(sku)) {
            m_log.writelogentry(QStringLiteral("Ergebnis für nicht angefragte SKU übergangen: ") + sku);
            continue;
        }
        QString listing = QStringLiteral("0"), landed = QStringLiteral("0"), shipping = QStringLiteral("0");
        // The first offer in document order, whatever later offers hold.
        const QDomElement offer =
            child(child(child(result, QStringLiteral("Product")), QStringLiteral("LowestOfferListings")), QStringLiteral("LowestOfferListing"));
        if (!offer.isNull()) {
            const QDomElement price = child(offer, QStringLiteral("Price"));
            auto amount = [&price](const char *element, QString &into) {
                const QDomElement a = child(child(price, QLatin1String(element)), QStringLiteral("Amount"));
                if (!a.isNull())
                    into = a.text().trimmed();
            };
            amount("LandedPrice", landed);
            amount("ListingPrice", listing);
            amount("Shipping", shipping);
        }
        // MWS writes decimals with a point, whatever the locale of this machine.
        double l = 0, d = 0, s = 0;
        if (!readAmount(listing, &l) || !readAmount(landed, &d) || !readAmount(shipping, &s)) {
            m_log.writelogentry(QStringLiteral("Preis nicht lesbar für SKU ") + sku + QStringLiteral(": ")
                                + listing + QLatin1Char(' ') + landed + QLatin1Char(' ') + shipping);
            m_table.stampAsked(sku); // prices unchanged; its turn comes again after the others
            continue;
        }
        m_log.writelogentry(sku + QLatin1Char(' ') + listing + QLatin1Char(' ') + landed + QLatin1Char(' ')
                            + shipping);
        m_table.storeLowestPrice(sku, l, d, s);
    }
}
