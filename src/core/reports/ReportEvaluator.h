#pragma once

#include <QString>
#include "reports/ReportText.h"

// The evaluation of one or more report types, added to the pass per type (Reports::addEvaluator). The pass
// hands over one downloaded report at a time; the evaluation writes its rows and marks the report evaluated
// (Reports::markEvaluated). Anything it throws is logged with the report id, the report stays unmarked and
// is evaluated again in the next pass. Tab-separated reports are read with FlatFileReader::forEachDataLine.
class ReportEvaluator
{
public:
    virtual ~ReportEvaluator() = default;
    virtual void evaluate(const QString &reportType, const QString &reportId, const ReportText &text) = 0;
};
