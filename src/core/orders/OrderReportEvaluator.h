#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "reports/ReportEvaluator.h"

class Clock;
class LogBook;
class Orders;
class Reports;
class TDM2;

// The XML order report "_GET_ORDERS_DATA_": every order item not yet in ImportAmazon becomes one new row,
// written in one statement with the report's columns and, when GetOrder answered, the order's. Existing
// items are never changed. GetOrder is asked only for orders with a new item, and no more in this report
// once MWS throttled or could not be reached (the refresh completes those rows). A database error ends
// the report unmarked, so the next pass resumes it; an item whose own values do not convert is abandoned.
class OrderReportEvaluator : public ReportEvaluator
{
public:
    OrderReportEvaluator(Orders &orders, Reports &reports, const Clock &clock, LogBook &log, TDM2 &dm);
    void evaluate(const QString &reportType, const QString &reportId, const ReportText &text) override;

private:
    Orders &m_orders;
    Reports &m_reports;
    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    // Per report still waiting: the orders whose GetOrder answer was fetched (its encrypted copy stays), so a
    // report that waits for its next pass does not spend the quota on them again.
    QHash<QString, QSet<QString>> m_fetched;
};
