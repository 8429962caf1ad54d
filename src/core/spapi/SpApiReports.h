#pragma once
// The report steps through the SP-API Reports API, into the same apiAmazonReportList rows.

#include "reports/ReportTable.h"
#include "reports/Reports.h"

#include <QString>

class Clock;
class KeptState;
class LogBook;
class TDM2;
class SpApiClient;
struct ReportTypeInfo;

// The report steps of the SP-API gateway: the list (getReports of DONE reports), the request (createReport)
// and the download (getReport → getReportDocument → the document at its pre-signed URL, GZIP when Amazon
// says so, decoded by the charset it names). Rows keep the program's own report type names, so the
// evaluation pass and the window are the same for both gateways; the evaluated mark stays the program's own
// (SP-API has no acknowledgement). A failed download stores nothing and is tried again.
class SpApiReports : public ReportGateway
{
public:
    SpApiReports(const Clock &clock, LogBook &log, TDM2 &dm, SpApiClient &client, KeptState &kept, const QString &tempFolder);

    // The type's name in the Reports API (the type table's); empty when the API does not offer it.
    static QString apiName(const QString &reportType);

    bool list(const ReportTypeInfo &type) override;
    bool request(const QString &reportType) override;
    bool download(const QString &reportId, const QString &reportType = {}) override;

    // How often a type that MWS's sellers scheduled in Seller Central is created (an app has no such schedule).
    static constexpr int ScheduledEverySecs = 3600;
    // The cap on a document's inflated size (a plain document's cap unless a test sets a smaller one).
    void setMaxInflatedBytes(qint64 bytes) { m_maxInflated = bytes; }

private:
    // createReport for that type, with the day before as its range where the type has one.
    bool create(const ReportTypeInfo &type);

    const Clock &m_clock;
    LogBook &m_log;
    ReportTable m_table;
    SpApiClient &m_client;
    KeptState &m_kept;
    QString m_temp;
    qint64 m_maxInflated;
};
