/*
 * Prepares the credentials for a tick's requests: with MWS the client loads its own, with SP-API
 * the seller and marketplace come from one settings row and go to the clients that need them.
 */
#include "program/CoreContext.h"

#include "account/AmazonSettings.h"
#include "shell/LogBook.h"

bool CoreContext::loadCredentials()
{
    if (api == AmazonApi::Mws)
        return mws.LoadAmazonSecrets();
    QVariantMap row;
    try {
        row = AmazonSettings(dm).firstRowComplete();
    } catch (const std::exception &) {
        return false;
    }
    const QString seller = row.value(QStringLiteral("merchantID")).toString();
    const QString marketplace = row.value(QStringLiteral("marketplaceID")).toString();
    // Changes a copy and sets it back whole, so the other MWS fields keep their values.
    MwsCredentials c = mws.credentials();
    c.sellerId = seller;
    c.marketplaceId = marketplace;
    mws.setCredentials(c); // the feeds' documents name the seller
    spapi.setMarketplaceId(marketplace);
    return !seller.isEmpty() && !marketplace.isEmpty() && spapi.tokens().credentials().missing().isEmpty();
}
