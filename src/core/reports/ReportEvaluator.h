#pragma once
// The interface of a report type's evaluation, and what it returns.

#include "formats/ReportText.h"
#include "reports/ReportTypes.h"

#include <QString>

#include <functional>

class LogBook;

// What an evaluation that returned did: the pass marks the report evaluated.
struct Evaluation
{
    int itemsRefused = 0; // items whose values the database refused (each logged)
};

// The evaluation of the report types the type table assigns to it (Reports::addEvaluator). The pass
// hands over one downloaded report at a time; the evaluation writes its rows and returns, and the pass marks
// the report evaluated. Anything it throws is logged with the report id, the report stays unmarked and is
// evaluated again in the next pass. Tab-separated reports are read with FlatFileReader::forEachDataLine.
class ReportEvaluator
{
public:
    virtual ~ReportEvaluator() = default;
    // Which evaluation of the type table this is.
    virtual ReportEvaluation kind() const = 0;
    Evaluation evaluate(const QString &reportType, const QString &reportId, const ReportText &text);

protected:
    virtual void evaluateReport(const QString &reportType, const QString &reportId, const ReportText &text) = 0;

    // Runs the writes of one item of a report. A value the database refuses for that row costs that item
    // alone, with a line naming the report and the item (false); an error of the database as a whole goes on
    // and ends the evaluation, so the report waits unmarked for the next pass.
    bool oneItem(LogBook &log, const QString &reportId, const QString &item, const std::function<void()> &write);

private:
    int m_refused = 0;
};
