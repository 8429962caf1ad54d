#pragma once
// The report steps through MWS's Reports section, into apiAmazonReportList.

#include "reports/ReportTable.h"
#include "reports/Reports.h"

#include <QDomDocument>
#include <QString>

#include <optional>

class Clock;
class LogBook;
class MwsClient;
class TDM2;

// The report steps of the MWS gateway: the list (GetReportList of a type: new entries recorded, downloaded at
// once where the type says so), the request (RequestReport) and the download (GetReport: the answer into an
// encrypted file as it arrives, its Content-MD5 checked, then stored in pieces).
class MwsReports : public ReportGateway
{
public:
    MwsReports(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, const QString &tempFolder);

    bool list(const ReportTypeInfo &type) override;
    bool request(const QString &reportType) override;
    bool download(const QString &reportId, const QString &reportType) override;

    bool listByType(const QString &reportType, const QString &maxCount);
    // The ReportInfo entries of a GetReportList answer; nothing when it has no GetReportListResult.
    struct ReportListEntry
    {
        QString id, type, available;
    };
    static std::optional<QList<ReportListEntry>> parseReportList(const QDomDocument &doc);

private:
    LogBook &m_log;
    ReportTable m_table;
    MwsClient &m_mws;
    QString m_temp;
};
