#pragma once
// Orders through the Orders API (v2026-01-01) into the same ImportAmazon rows the XML order report fills.

#include "orders/OrderItemTable.h"
#include "orders/Orders.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

class Clock;
class LogBook;
class SpApiClient;
class TDM2;

// The order road of the SP-API gateway. Amazon offers a seller's app no XML order report any more: the
// order list (step 8) asks searchOrders for the orders updated since the last complete list (after a start:
// the last 30 days), with buyer, recipient,
// fulfillment and proceeds, follows every page within its usage plan, creates the rows of items that have
// none (as the XML order report's evaluation does, whichever path saw an item first) and gives the rows of
// known items the order's data. The refresh (tail pass) asks getOrder for rows still without LatestShipDate.
class SpApiOrders : public OrderGateway
{
public:
    // Rows are written through the orders subsystem's table.
    SpApiOrders(const Clock &clock, LogBook &log, Orders &orders, SpApiClient &client);

    // The columns of a new item's row: the order's and the item's (the mapping from Amazon's JSON).
    static QVariantMap itemColumns(const QJsonObject &order, const QJsonObject &item, const QDateTime &now);
    // The columns the order's data gives every row of it (status, ship and delivery windows, programs, ...).
    static QVariantMap orderColumns(const QJsonObject &order);
    // "SHIPPED" → "Shipped" …: the rows keep MWS's spelling, which the feeds' selections compare.
    static QString mwsStatus(const QString &fulfillmentStatus);

    bool orderList() override;
    bool refresh() override;
    // The Orders API has no XML order report to complete: nothing.
    FetchedOrders fetchOrders(const QStringList &) override { return {}; }

private:
    // One order of an answer into its rows; false when it named no order.
    bool store(const QJsonObject &order);

    const Clock &m_clock;
    LogBook &m_log;
    OrderItemTable &m_items;
    SpApiClient &m_client;
    QString m_nextToken;          // a page chain the usage plan cut, continued at the next turn
    QString m_listSince;          // the chain's lastUpdatedAfter
    QDateTime m_chainStart;       // when the chain's first page was asked (UTC)
    QDateTime m_listedFrom;       // the start of the last complete list (UTC)
    bool m_listWaitLogged = false;
    bool m_buyerMissingLogged = false;
    QHash<QString, QDateTime> m_refreshed; // asked in the last day without a LatestShipDate coming back
};
