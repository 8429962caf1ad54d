#pragma once
// Reports from MWS into apiAmazonReportList and through the evaluation pass.

#include <QDateTime>
#include <QHash>
#include <QString>

#include <QDomDocument>

#include <functional>
#include <optional>

#include "reports/ReportTable.h"
#include "formats/ReportText.h"
#include "shell/BusyGate.h"
#include "storage/SqlDialect.h"

class Clock;
class Scheduler;
struct ReportTypeInfo;
class LogBook;
class MwsClient;
class ReportEvaluator;
class TDM2;
class TGF;

// Another gateway's report steps (the SP-API's) in place of MWS's: list, request, download.
class ReportGateway
{
public:
    virtual ~ReportGateway() = default;
    virtual bool list(const ReportTypeInfo &type) = 0;
    virtual bool request(const QString &reportType) = 0;
    virtual bool download(const QString &reportId, const QString &reportType) = 0;
};

// Reports from MWS into apiAmazonReportList and through the evaluation pass: requests (steps 10-13),
// lists and downloads (steps 1-7, GetMissingReports), clean-up and the evaluation pass.
// Row life cycle: Recorded -> Fetched or Skipped -> Evaluated; any -> Removed after 30 days.
class Reports
{
public:
    Reports(const Clock &clock, LogBook &log, TDM2 &dm, TGF &tgf, const QString &tempFolder);

    // The evaluation of every report type the type table assigns to it; a type without one waits, unread and
    // unmarked.
    void addEvaluator(ReportEvaluator *evaluator);
    // The evaluation of one report type that has a place in the pass, and no evaluation at all: a test's
    // stand-ins in place of the program's.
    void addEvaluator(const QString &reportType, ReportEvaluator *evaluator);
    void removeEvaluators() { m_evaluators.clear(); }
    void setShowReportsPage(std::function<void()> show) { m_showReports = std::move(show); }
    void setGridRefreshed(std::function<void()> refreshed) { m_gridRefreshed = std::move(refreshed); }
    // The evaluation pass guards itself through this gate (the program's; its own until set).
    void setGate(BusyGate *gate) { m_gate = gate ? gate : &m_ownGate; }
    // The gateway that lists, requests and downloads (MWS's or the SP-API's, as the builder picks).
    void setGateway(ReportGateway *gateway) { m_gateway = gateway; }

    // Registers the list steps, request steps, tail passes and grid refresh of this subsystem.
    void registerWork(Scheduler &scheduler);

    bool AmzReportAnfordern(const QString &reportType);
    bool AmzGetReport(const QString &reportId, const QString &reportType);

    // Arbeitsschritt01..07 (list steps) and 10..13 (requests); the caller has loaded the credentials.
    bool Arbeitsschritt(int step);

    // "SELECT TOP 100 * FROM apiAmazonReportList WHERE ReportACK=0 ORDER BY ReportAvailable DESC"
    void refreshReportGrid();

    void GetMissingReports();
    void ClearAmazonReports();
    void ReportsAuswerten();

    // The stored text of a report, read in pieces each time it is walked; nothing when it has none.
    std::optional<ReportText> storedText(const QString &reportId);

    // A download that failed waits before it is tried again: 1, 2, 4 ... up to 60 minutes.
    static int backOffMinutes(int failures);

private:
    bool listStep(const ReportTypeInfo &t);
    void readThrough(const QString &reportType, const QString &reportId, const ReportText &text);


    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    ReportTable m_table;
    TGF &m_tgf;
    QString m_temp;
    QHash<QString, ReportEvaluator *> m_evaluators;
    std::function<void()> m_showReports;
    std::function<void()> m_gridRefreshed;
    ReportGateway *m_gateway = nullptr;
    BusyGate m_ownGate;
    BusyGate *m_gate = &m_ownGate;
    struct Failed
    {
        int failures = 0;
        QDateTime retryAt;
    };
    QHash<QString, Failed> m_failed;
};
