#pragma once
// The three listings reports into apiAmazonArtikel, one evaluator class per report type.

#include "pricing/ArticleTable.h"
#include "reports/ReportEvaluator.h"

#include <QString>
#include <QVariant>

class Clock;
class LogBook;
class TDM2;
struct FlatRecord;

// What the three listings evaluations share: one row per SKU, found by an exact match of the SKU. Rows are
// never deleted and Artikelnummer is never written. A line that lacks a field its type reads or whose SKU is
// longer than the column is logged and skipped; a value that does not fit (an open date, a text over its
// column's width) is logged and the rest of the line stored. Lines are committed in batches; the report is
// marked only after the last batch.
class ListingsEvaluator : public ReportEvaluator
{
public:
    ListingsEvaluator(const Clock &clock, LogBook &log, TDM2 &dm);

protected:
    // One line of the report, in a batch that is open. skip() and note() tell about it; write() runs the
    // line's statements as one item.
    struct Line
    {
        const FlatRecord &record;
        const QString &sku;
        const QVariant &now; // formatted once for the whole report
    };
    virtual void evaluateLine(const Line &line) = 0;
    // The field that carries the SKU.
    virtual int skuField() const { return 0; }
    // After the last batch.
    virtual void finishReport(const QString &reportType) { Q_UNUSED(reportType) }

    void skip(const Line &line, const QString &why);
    void note(const Line &line, const QString &what);
    void write(const Line &line, const std::function<void()> &statements);

    ArticleTable m_table;
    LogBook &m_log;

private:
    void evaluateReport(const QString &reportType, const QString &reportId, const ReportText &text) final;

    const Clock &m_clock;
    TDM2 &m_dm;
    QString m_reportId;
    int m_skipped = 0;
    std::function<void()> m_startLine;
};

// "_GET_MERCHANT_LISTINGS_DATA_LITER_": the quantity of known SKUs.
class QuantityListingsEvaluator : public ListingsEvaluator
{
public:
    using ListingsEvaluator::ListingsEvaluator;
    ReportEvaluation kind() const override { return ReportEvaluation::ListingsQuantity; }

protected:
    void evaluateLine(const Line &line) override;
};

// "_GET_MERCHANT_LISTINGS_DATA_LITE_": quantity and price, new SKUs with their product id.
class PriceListingsEvaluator : public ListingsEvaluator
{
public:
    using ListingsEvaluator::ListingsEvaluator;
    ReportEvaluation kind() const override { return ReportEvaluation::ListingsPrice; }

protected:
    void evaluateLine(const Line &line) override;
};

// "_GET_MERCHANT_LISTINGS_DATA_": every listing column of a 40-field line, then the default and alignment
// statements.
class FullListingsEvaluator : public ListingsEvaluator
{
public:
    using ListingsEvaluator::ListingsEvaluator;
    ReportEvaluation kind() const override { return ReportEvaluation::ListingsFull; }

protected:
    void evaluateLine(const Line &line) override;
    int skuField() const override { return 3; }
    void finishReport(const QString &reportType) override;
};
