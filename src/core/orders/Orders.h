#pragma once

#include <QDateTime>
#include <QString>

class MwsClient;
class Scheduler;

// Order data from the MWS Orders API.
class Orders
{
public:
    explicit Orders(MwsClient &mws) : m_mws(mws) {}

    // Registers this subsystem's work with the scheduler (the recent-orders stamp it owns).
    void registerWork(Scheduler &scheduler);

    // GetOrder for one order: the answer stays in XMLDocument2 and is kept as the encrypted copy of
    // "SingleOrder" + id + ".xml" in the temp folder. Uses the credentials of the last LoadAmazonSecrets.
    bool AmzGetSingleOrder(const QString &SingleOrderID);

    // When the recent-orders refresh last finished a request; invalid = never since the start.
    QDateTime recentOrdersStamp() const { return m_recentOrdersStamp; }

private:
    MwsClient &m_mws;
    QDateTime m_recentOrdersStamp;
};
