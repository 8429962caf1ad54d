#pragma once
// Orders from MWS into ImportAmazon: reports, order list, GetOrder, the recent-orders refresh.

#include "net/RequestQuota.h"
#include "mws/MwsClient.h"
#include "orders/OrderItemTable.h"

#include <QDateTime>
#include <QDomDocument>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <memory>

class Clock;
class LogBook;
class Reports;
class Scheduler;
class TDM2;
class TGF;
class ReportEvaluator;

// Another gateway's order road (the SP-API's): the order list of step 8 and the refresh of rows without
// LatestShipDate, in place of MWS's.
class OrderGateway
{
public:
    virtual ~OrderGateway() = default;
    virtual bool orderList() = 0;
    virtual bool refresh() = 0;
};

// Order data from MWS into ImportAmazon: the order reports and the FBA shipments report (evaluations added
// to the report pass), the order list of the last day (work step 8), the recent orders refresh (tail pass)
// and the single order fetch the XML order report uses.
class Orders
{
public:
    Orders(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, TGF &tgf, const QString &tempFolder);
    ~Orders();

    // Step 8, the recent orders pass and its stamp.
    void registerWork(Scheduler &scheduler);
    // Another gateway's order list and refresh in place of MWS's (nullptr: MWS).
    void setGateway(OrderGateway *gateway) { m_spapi = gateway; }
    // The evaluations of the XML and flat-file order reports and of the FBA shipments report.
    void addEvaluators(Reports &reports);

    // GetOrder for one order: the answer stays in XMLDocument2 and is kept as the encrypted copy of
    // "SingleOrder" + id + ".xml" in the temp folder. Uses the credentials of the last LoadAmazonSecrets.
    bool AmzGetSingleOrder(const QString &SingleOrderID) { return getSingleOrder(SingleOrderID).ok; }
    MwsResult getSingleOrder(const QString &orderId);
    // The <Order> element of that order's saved answer, read back from its encrypted copy (the plain file
    // exists only while it is read). A null element when the answer holds none.
    QDomElement savedSingleOrder(const QString &orderId, QDomDocument &into);

    // GetOrder for many orders, up to 50 a request, as far as the quota allows: each answered order's
    // <Order> element as XML, and how many of the ids were asked.
    struct Fetched
    {
        QHash<QString, QByteArray> orders;
        int asked = 0;
    };
    Fetched fetchOrders(const QStringList &orderIds);
    static constexpr int OrdersPerRequest = 50;

    // Work step 8: ListOrders of the last 24 hours into the existing rows of each listed order, its further
    // pages by ListOrdersByNextToken within the quota; what the quota leaves goes on at the next turn.
    bool Arbeitsschritt08();
    bool AmzGetOrderList();
    void OrderlisteVerarbeiten(const QDomDocument &doc);

    // The recent orders refresh: rows without LatestShipDate, oldest first, up to 50 orders a GetOrder
    // request while the quota allows.
    bool Letzte9OrderHolen();
    bool AmzGetLatest9Orders(const QStringList &orderIds);
    // When the last refresh request ended; invalid = never since the start.
    QDateTime recentOrdersStamp() const { return m_recentOrdersStamp; }

private:
    // Restores an answer saved in the temp folder from its encrypted copy and parses it.
    bool readAnswer(const QString &fileName, QDomDocument &into);
    // The order's columns; an unreadable one is logged and gives none.
    QVariantMap orderColumns(const QDomElement &order, const QString &orderId, int use);

    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    OrderItemTable m_items;
    OrderGateway *m_spapi = nullptr;
    MwsClient &m_mws;
    TGF &m_tgf;
    QString m_temp;
    QDateTime m_recentOrdersStamp;
    // ListOrders and ListOrdersByNextToken share 6, then one a minute; GetOrder the same. The own copies
    // restore a tenth slower.
    RequestQuota m_listQuota{6, 66};
    RequestQuota m_getOrderQuota{6, 66};
    bool m_listWaitLogged = false;
    QString m_nextToken;                   // the order list's next page, empty when it is complete
    QHash<QString, QDateTime> m_refreshed; // orders the refresh asked, when: not asked again for a day
    bool takeGetOrder();
    std::unique_ptr<ReportEvaluator> m_xmlReport;
    std::unique_ptr<ReportEvaluator> m_flatReports;
    std::unique_ptr<ReportEvaluator> m_fbaReport;
};
