#include "mws/MwsPricing.h"

#include "mws/MwsClient.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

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

std::optional<QList<PricingGateway::Lowest>> MwsPricing::lowestOffers(const QStringList &skus)
{
    MwsCall call;
    call.items = skus;
    QList<Lowest> results;
    call.evaluate = [this, &results](QDomDocument &doc) { results = read(doc, m_log); };
    m_quota.take(m_clock.utcNow()); // the step's first request goes whatever the copy says, as before
    const MwsResult r = m_mws.execute(MwsOp::GetLowestOfferListings, call);
    if (!r.ok) {
        if (r.status == 503 && r.body.contains("RequestThrottled"))
            m_quota.drain(m_clock.utcNow());
        return std::nullopt;
    }
    return results;
}

qint64 MwsPricing::msUntilNextRequest()
{
    const double left = m_quota.available(m_clock.utcNow());
    return left >= 1.0 ? 0 : qint64(std::ceil((1.0 - left) * 2000.0)) + 1;
}

QList<PricingGateway::Lowest> MwsPricing::read(const QDomDocument &answer, LogBook &log)
{
    QList<Lowest> out;
    for (QDomElement result = answer.documentElement().firstChildElement(); !result.isNull();
         result = result.nextSiblingElement()) {
        if (localName(result) != QLatin1String("GetLowestOfferListingsForSKUResult"))
            continue;
        if (!result.hasAttribute(QStringLiteral("SellerSKU"))) {
            log.writelogentry(QStringLiteral("Ergebnis ohne SellerSKU übergangen"));
            continue;
        }
        Lowest l;
        l.sku = result.attribute(QStringLiteral("SellerSKU"));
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
        l.texts = {listing, landed, shipping};
        // MWS writes decimals with a point, whatever the locale of this machine.
        l.readable = readAmount(listing, &l.listing) && readAmount(landed, &l.landed) && readAmount(shipping, &l.shipping);
        out << l;
    }
    return out;
}
