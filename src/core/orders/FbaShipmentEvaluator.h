#pragma once
// The FBA shipments report into apiAmazonTempFBA and ImportAmazon.

#include "storage/SqlDialect.h"
#include "orders/OrderItemTable.h"
#include "reports/ReportEvaluator.h"

class Clock;
class LogBook;
class Reports;
class TDM2;

// The FBA shipments report "_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_", in two runs: every shipment line is
// recorded once in apiAmazonTempFBA (by shipmentitemid), then every order item without an ImportAmazon row
// gets one, quantity and prices summed over all its recorded lines. Existing rows are never changed.
// An item without buyer name is logged and recorded but gets no row. A line that is too short or holds a
// value that does not convert is logged with report, line and order and skipped; the report is marked.
// Evaluating a report again changes nothing that was stored before.
class FbaShipmentEvaluator : public ReportEvaluator
{
public:
    FbaShipmentEvaluator(const Clock &clock, LogBook &log, TDM2 &dm);
    ReportEvaluation kind() const override { return ReportEvaluation::FbaShipments; }

protected:
    void evaluateReport(const QString &reportType, const QString &reportId, const ReportText &text) override;

public:

private:
    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    OrderItemTable m_items;
};
