#pragma once
// The order steps through MWS's Orders section: ListOrders with its pages, GetOrder.

#include "mws/MwsClient.h"
#include "net/RequestQuota.h"
#include "orders/Orders.h"

#include <QDateTime>
#include <QDomDocument>
#include <QHash>
#include <QString>
#include <QVariantMap>

class Clock;
class LogBook;
class TGF;

// The order road of the MWS gateway: ListOrders of the last 24 hours into the existing rows of each listed order,
// its further pages by ListOrdersByNextToken within the quota (what the quota leaves goes on at the next turn);
// GetOrder for many orders (the XML order report's new orders; the recent orders refresh of rows without
// LatestShipDate, an order not answered is not asked again for a day); GetOrder of one order kept as an
// encrypted copy. Rows are written through the orders subsystem's table.
class MwsOrders : public OrderGateway
{
public:
    MwsOrders(const Clock &clock, LogBook &log, MwsClient &mws, TGF &tgf, const QString &tempFolder, Orders &orders);

    bool orderList() override;
    bool refresh() override;
    FetchedOrders fetchOrders(const QStringList &orderIds) override;

    // One page of the order list: every row of each listed order gets its values (no row is created).
    void readOrderList(const QDomDocument &doc);
    bool AmzGetLatest9Orders(const QStringList &orderIds);
    // GetOrder for one order: the answer stays in XMLDocument2 and is kept as the encrypted copy of
    // "SingleOrder" + id + ".xml" in the temp folder. Uses the credentials of the last LoadAmazonSecrets.
    bool AmzGetSingleOrder(const QString &orderId) { return getSingleOrder(orderId).ok; }
    MwsResult getSingleOrder(const QString &orderId);
    // The <Order> element of that order's saved answer, read back from its encrypted copy (the plain file
    // exists only while it is read). A null element when the answer holds none.
    QDomElement savedSingleOrder(const QString &orderId, QDomDocument &into);

private:
    // Restores an answer saved in the temp folder from its encrypted copy and parses it.
    bool readAnswer(const QString &fileName, QDomDocument &into);
    // The order's columns; an unreadable one is logged and gives none.
    QVariantMap orderColumns(const QDomElement &order, const QString &orderId, int use);
    bool takeGetOrder();

    const Clock &m_clock;
    LogBook &m_log;
    MwsClient &m_mws;
    TGF &m_tgf;
    QString m_temp;
    Orders &m_orders;
    // ListOrders and ListOrdersByNextToken share 6, then one a minute; GetOrder the same. The own copies
    // restore a tenth slower.
    RequestQuota m_listQuota{6, 66};
    RequestQuota m_getOrderQuota{6, 66};
    bool m_listWaitLogged = false;
    bool m_asked = false;                  // the refresh sent a request
    QString m_nextToken;                   // the order list's next page, empty when it is complete
    QHash<QString, QDateTime> m_refreshed; // orders the refresh asked, when: not asked again for a day
};
