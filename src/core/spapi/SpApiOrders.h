#pragma once
// Orders through the Orders API (v2026-01-01) into the same ImportAmazon rows the XML order report fills.

#include "orders/OrderItemTable.h"
#include "orders/Orders.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

class Clock;
class KeptState;
class LogBook;
class SpApiClient;
class TDM2;

// The order road of the SP-API gateway. Amazon offers a seller's app no XML order report any more: the
// order list (step 8) asks searchOrders for the orders updated since the last complete list (the first start
// ever: the last 30 days), with buyer, recipient, fulfillment and proceeds, follows every page within its
// usage plan, creates the rows of items that have none (as the XML order report's evaluation does, whichever
// path saw an item first), gives the rows of known items the order's data and fills what they lack (buyer
// and address come later than the order: Pending, or a role granted late). The refresh (tail pass) asks
// getOrder for rows still without LatestShipDate. The mark, an unfinished page chain and the refresh's
// rest outlive a restart (KeptState).
class SpApiOrders : public OrderGateway
{
public:
    // Rows are written through the orders subsystem's table.
    SpApiOrders(const Clock &clock, LogBook &log, Orders &orders, SpApiClient &client, KeptState &kept);

    // The columns of a new item's row: the order's and the item's (the mapping from Amazon's JSON).
    static QVariantMap itemColumns(const QJsonObject &order, const QJsonObject &item, const QDateTime &now);
    // The columns an item's money gives: ItemPrice and ShippingPrice with VAT (as the XML order report held
    // them), ItemTax and ShippingTax. taxShown: whether the answer broke out TAX (ITEM is then net).
    static QVariantMap priceColumns(const QJsonObject &item, bool *taxShown = nullptr);
    // Buyer and address: filled into rows that lack them.
    static QVariantMap buyerColumns(const QJsonObject &order);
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
    // The list's memory from the kept state (once), and back into it.
    void loadList();
    void keepList();
    void endChain();

    const Clock &m_clock;
    LogBook &m_log;
    OrderItemTable &m_items;
    SpApiClient &m_client;
    KeptState &m_kept;
    bool m_listLoaded = false;
    QString m_nextToken;          // a page chain the usage plan cut, continued at the next turn
    QString m_listSince;          // the chain's lastUpdatedAfter
    QDateTime m_chainStart;       // when the chain's first page was asked (UTC)
    QDateTime m_listedFrom;       // the start of the last complete list (UTC)
    QStringList m_chainTokens;    // the tokens this chain has followed: one seen again ends it
    QSet<QString> m_chainOrders;  // the orders this chain has brought: a page with none new ends it
    bool m_listWaitLogged = false;
    bool m_buyerMissingLogged = false;
    bool m_priceShapeLogged[2] = {false, false};
    bool m_refreshLoaded = false;
    QHash<QString, QDateTime> m_refreshed; // orders asked lately, with when each is due again (UTC)
};
