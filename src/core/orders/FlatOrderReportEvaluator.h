#pragma once
// The two flat-file order reports, which correct existing order rows.

#include "orders/OrderItemTable.h"
#include "reports/ReportEvaluator.h"

class LogBook;
class Reports;
class TDM2;

// The two tab-separated order reports, which only correct existing rows:
//   "_GET_FLAT_FILE_ORDERS_DATA_": IsPrime, IsPremiumOrder, IsAmazonInvoiced of each item, where they differ;
//     the flags are found by the header line's names ("is-prime", "is-premium-order", "is-amazon-invoiced"),
//     at 41, 43, 44 only when the report has no header line (published layouts put other columns there).
//   "_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_": OrderStatus and LastUpdateDate of every row of the order
//     whose status differs.
// A line that is too short or holds a value that does not convert is logged with report, line and order and
// skipped; the rest is evaluated and the report marked. A database error leaves the report unmarked.
class FlatOrderReportEvaluator : public ReportEvaluator
{
public:
    FlatOrderReportEvaluator(LogBook &log, TDM2 &dm);
    ReportEvaluation kind() const override { return ReportEvaluation::FlatOrders; }

protected:
    void evaluateReport(const QString &reportType, const QString &reportId, const ReportText &text) override;

public:

private:
    void ordersReport(const QString &reportId, const ReportText &text);
    void allOrdersReport(const QString &reportId, const ReportText &text);
    void skipped(const QString &reportId, int line, const QString &orderId, const QString &why);

    LogBook &m_log;
    TDM2 &m_dm;
    OrderItemTable m_items;
};
