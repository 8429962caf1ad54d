#pragma once

#include <QString>

class MwsClient;

// Order data from the MWS Orders API.
class Orders
{
public:
    explicit Orders(MwsClient &mws) : m_mws(mws) {}

    // GetOrder for one order: the answer stays in XMLDocument2 and is kept as the encrypted copy of
    // "SingleOrder" + id + ".xml" in the temp folder. Uses the credentials of the last LoadAmazonSecrets.
    bool AmzGetSingleOrder(const QString &SingleOrderID);

private:
    MwsClient &m_mws;
};
