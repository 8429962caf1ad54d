#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>

class Clock;
class LogBook;
class MwsClient;
class ReportEvaluator;
class TDM2;
class TGF;

// Reports from MWS into apiAmazonReportList and through the evaluation pass: requests (steps 10-13),
// lists and downloads (steps 1-7, GetMissingReports), clean-up and the evaluation pass.
// Row life cycle: Recorded -> Fetched or Skipped -> Evaluated; any -> Removed after 30 days.
class Reports
{
public:
    struct ListStep
    {
        int step;
        const char *type;
        const char *maxCount;
        bool download;
    };
    static const ListStep ListSteps[7];
    static const char *const RequestTypes[4];   // steps 10..13
    static const char *const EvaluationOrder[7];
    static const char *const ThinnedTypes[4];   // only the newest Recorded one is downloaded

    Reports(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, TGF &tgf, const QString &tempFolder);

    void setEvaluator(ReportEvaluator *e) { m_evaluator = e; }
    void setShowReportsPage(std::function<void()> show) { m_showReports = std::move(show); }

    bool AmzReportAnfordern(const QString &reportType);
    bool AmzGetReportListByType(const QString &reportType, const QString &maxCount);
    bool AmzGetReport(const QString &reportId, const QString &reportType);

    // Arbeitsschritt01..07 (list steps) and 10..13 (requests); the caller has loaded the credentials.
    bool Arbeitsschritt(int step);

    void GetMissingReports();
    void ClearAmazonReports();
    void ReportsAuswerten();
    void markEvaluated(const QString &reportId);

    // A download that failed waits before it is tried again: 1, 2, 4 ... up to 60 minutes.
    static int backOffMinutes(int failures);

private:
    bool listStep(const ListStep &s);
    void readThrough(const QString &reportType, const QString &reportId, QStringView text);

    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    MwsClient &m_mws;
    TGF &m_tgf;
    QString m_temp;
    ReportEvaluator *m_evaluator = nullptr;
    std::function<void()> m_showReports;
    struct Failed
    {
        int failures = 0;
        QDateTime retryAt;
    };
    QHash<QString, Failed> m_failed;
    bool m_evaluating = false;
};
