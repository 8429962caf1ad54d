#pragma once
// The XML order report: one new row per order item.

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include "orders/OrderItemTable.h"
#include "reports/ReportEvaluator.h"

class Clock;
class LogBook;
class Orders;
class Reports;
class TDM2;

// The XML order report "_GET_ORDERS_DATA_": every order item not yet in ImportAmazon becomes one new row,
// written in one statement with the report's columns and, when GetOrder answered, the order's. Existing
// items are never changed. GetOrder is asked only for orders with a new item, up to 50 orders a request
// within its quota (the recent orders refresh completes the rest). A database error ends
// the report unmarked, so the next pass resumes it; an item whose own values do not convert is abandoned.
class OrderReportEvaluator : public ReportEvaluator
{
public:
    OrderReportEvaluator(Orders &orders, const Clock &clock, LogBook &log, TDM2 &dm);
    ReportEvaluation kind() const override { return ReportEvaluation::OrderXml; }

protected:
    void evaluateReport(const QString &reportType, const QString &reportId, const ReportText &text) override;

public:

    // The report without the characters XML 1.0 forbids (references and raw), counted by MessageID.
    static QByteArray withoutForbiddenCharacters(const QByteArray &xml, QMap<QString, int> *dropped);
    static constexpr int UnreadablePasses = 3;

private:
    Orders &m_orders;
    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    OrderItemTable m_items;
    // Per report still waiting: the <Order> of each order GetOrder answered, so a report that waits for its
    // next pass does not spend the quota on them again.
    QHash<QString, QHash<QString, QByteArray>> m_fetched;
    QHash<QString, int> m_unreadable; // passes a report could not be read

};
