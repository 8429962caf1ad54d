#pragma once
// Orders into ImportAmazon: reports, and through a gateway the order list and the recent-orders refresh.

#include "orders/OrderItemTable.h"

#include <QDateTime>
#include <QDomDocument>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class Clock;
class LogBook;
class Reports;
class Scheduler;
class TDM2;
class ReportEvaluator;

// The answers of GetOrder for many orders: each answered order's <Order> element as XML, and how many of the ids
// were asked.
struct FetchedOrders
{
    QHash<QString, QByteArray> orders;
    int asked = 0;
};

// The order road of a gateway (MWS's, the SP-API's): the order list of step 8, the refresh of rows without
// LatestShipDate, and the order details the XML order report's evaluation asks for. A gateway writes the rows
// through the orders subsystem's table (Orders::items()).
class OrderGateway
{
public:
    virtual ~OrderGateway() = default;
    virtual bool orderList() = 0;
    // True when it asked Amazon: the refresh rests from then.
    virtual bool refresh() = 0;
    // Up to 50 orders a request, as far as the quota allows; nothing where the gateway has no such answer.
    virtual FetchedOrders fetchOrders(const QStringList &orderIds) = 0;
};

// Order data into ImportAmazon: the order reports and the FBA shipments report (evaluations added to the report
// pass), and through its gateway the order list (work step 8) and the recent orders refresh (tail pass).
class Orders
{
public:
    Orders(const Clock &clock, LogBook &log, TDM2 &dm);
    ~Orders();

    // Step 8, the recent orders pass and its stamp.
    void registerWork(Scheduler &scheduler);
    // The gateway the orders come through (MWS's or the SP-API's, as the builder picks).
    void setGateway(OrderGateway *gateway) { m_gateway = gateway; }
    // What loads the credentials of the gateway in use (the service page's order list).
    void setCredentialCheck(std::function<bool()> check) { m_credentials = std::move(check); }
    // The evaluations of the XML and flat-file order reports and of the FBA shipments report.
    void addEvaluators(Reports &reports);
    // The table the gateways write the orders' rows through.
    OrderItemTable &items() { return m_items; }

    FetchedOrders fetchOrders(const QStringList &orderIds);
    static constexpr int OrdersPerRequest = 50;

    // Work step 8 (the service page's order list loads the credentials first).
    bool Arbeitsschritt08();
    bool AmzGetOrderList();

    // The recent orders refresh; the stamp set when a request ended.
    bool Letzte9OrderHolen();
    // When the last refresh request ended; invalid = never since the start.
    QDateTime recentOrdersStamp() const { return m_recentOrdersStamp; }

private:
    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    OrderItemTable m_items;
    OrderGateway *m_gateway = nullptr;
    std::function<bool()> m_credentials;
    QDateTime m_recentOrdersStamp;
    std::unique_ptr<ReportEvaluator> m_xmlReport;
    std::unique_ptr<ReportEvaluator> m_flatReports;
    std::unique_ptr<ReportEvaluator> m_fbaReport;
};
