/*
 * Counts the items the database refuses during one report's evaluation: evaluate() resets the
 * counter, and oneItem() raises it for each row-level refusal and lets the evaluation go on.
 */
#include "reports/ReportEvaluator.h"

#include "shell/LogBook.h"
#include "storage/SqlConnection.h"

Evaluation ReportEvaluator::evaluate(const QString &reportType, const QString &reportId, const ReportText &text)
{
    m_refused = 0;
    evaluateReport(reportType, reportId, text);
    return {m_refused};
}

// Catches only DbError; any other exception from write() also ends the evaluation.
bool ReportEvaluator::oneItem(LogBook &log, const QString &reportId, const QString &item, const std::function<void()> &write)
{
    try {
        write();
        return true;
    } catch (const DbError &e) {
        if (!e.rowLevel())
            throw; // the database as a whole: the report waits for the next pass
        log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(": ") + item
                          + QStringLiteral(" übergangen: ") + QString::fromUtf8(e.what()));
        ++m_refused;
        return false;
    }
}
