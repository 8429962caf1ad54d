#pragma once
// The three listings reports into apiAmazonArtikel.

#include "reports/ReportEvaluator.h"
#include "storage/SqlDialect.h"

#include <QString>

#include <vector>

class Clock;
class LogBook;
class Reports;
class TDM2;

// The three listings reports into apiAmazonArtikel, one row per SKU, found by an exact match of the SKU:
//   "_GET_MERCHANT_LISTINGS_DATA_LITER_": quantity of known SKUs;
//   "_GET_MERCHANT_LISTINGS_DATA_LITE_": quantity and price, new SKUs with their product id;
//   "_GET_MERCHANT_LISTINGS_DATA_": every listing column, then the default and alignment statements.
// Rows are never deleted and Artikelnummer is never written. A line that lacks a field its type reads (a full
// report line has 40) or whose SKU is longer than the column is logged and skipped; a value that does not fit
// (an open date, a text over its column's width) is logged and the rest of the line stored. Lines are
// committed in batches; the report is marked only after the last batch.
class ListingsEvaluator : public ReportEvaluator
{
public:
    ListingsEvaluator(const Clock &clock, LogBook &log, TDM2 &dm);
    static QList<SqlPair> sqlCatalogue();

protected:
    void evaluateReport(const QString &reportType, const QString &reportId, const ReportText &text) override;

public:

    // The statements after a full report, SQL Server and SQLite forms side by side.
    static const std::vector<SqlPair> &alignmentStatements();

private:
    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
};
