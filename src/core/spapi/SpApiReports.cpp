#include "spapi/SpApiReports.h"

#include "reports/ReportDownload.h"
#include "reports/ReportTable.h"
#include "reports/ReportTypes.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "spapi/GzipStream.h"
#include "spapi/SpApiClient.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

SpApiReports::SpApiReports(const Clock &clock, LogBook &log, TDM2 &dm, SpApiClient &client, const QString &tempFolder)
    : m_clock(clock), m_log(log), m_table(dm, clock), m_client(client), m_temp(tempFolder)
{
}

QString SpApiReports::apiName(const QString &reportType)
{
    const ReportTypeInfo *t = ReportTypes::find(reportType);
    return t && t->spApiName ? QString::fromLatin1(t->spApiName) : QString();
}

bool SpApiReports::list(const ReportTypeInfo &type)
{
    const QString mwsName = QString::fromUtf8(type.name);
    if (!type.spApiName)
        return false; // not offered to an app: the Orders API brings its orders
    SpApiCall call;
    call.query = {{QStringLiteral("reportTypes"), apiName(mwsName)},
                  {QStringLiteral("processingStatuses"), QStringLiteral("DONE")},
                  {QStringLiteral("marketplaceIds"), m_client.marketplaceId()},
                  {QStringLiteral("pageSize"), QString::fromLatin1(type.maxCount)}};
    const SpApiResult r = m_client.execute(SpOp::GetReports, call);
    if (!r.ok)
        return false;
    bool inserted = false;
    for (const QJsonValue &v : r.json.object().value(QStringLiteral("reports")).toArray()) {
        const QJsonObject rep = v.toObject();
        const QString id = rep.value(QStringLiteral("reportId")).toString();
        if (id.isEmpty() || rep.value(QStringLiteral("reportType")).toString() != apiName(mwsName))
            continue;
        if (m_table.rowsWithId(id) > 0)
            continue;
        QDateTime available = QDateTime::fromString(rep.value(QStringLiteral("processingEndTime")).toString(), Qt::ISODateWithMs);
        if (!available.isValid()) {
            m_log.writelogentry(QStringLiteral("Report ") + id + QStringLiteral(": processingEndTime nicht lesbar, Eintrag übergangen"));
            continue;
        }
        // stored as the MWS gateway stores AvailableDate: the local time
        available = available.toLocalTime();
        m_table.add(id, mwsName, QDateTime(available.date(), available.time()));
        inserted = true;
        if (type.downloadOnList)
            download(id, mwsName); // a failed download does not stop the list
    }
    return inserted;
}

bool SpApiReports::request(const QString &reportType)
{
    if (apiName(reportType).isEmpty())
        return false;
    SpApiCall call;
    call.body = QJsonDocument(QJsonObject{{QStringLiteral("reportType"), apiName(reportType)},
                                          {QStringLiteral("marketplaceIds"), QJsonArray{m_client.marketplaceId()}}});
    return m_client.execute(SpOp::CreateReport, call).ok;
}

bool SpApiReports::download(const QString &reportId, const QString &)
{
    const SpApiResult report = m_client.execute(SpOp::GetReport, {{{QStringLiteral("reportId"), reportId}}, {}, {}});
    if (!report.ok)
        return false;
    const QString documentId = report.json.object().value(QStringLiteral("reportDocumentId")).toString();
    if (documentId.isEmpty()) {
        m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(" noch ohne Dokument: weiter beim nächsten Durchlauf"));
        return false;
    }
    // a restricted type's document is asked with a token for its own path
    bool restricted = false;
    const QString apiType = report.json.object().value(QStringLiteral("reportType")).toString();
    for (const ReportTypeInfo &t : ReportTypes::all())
        if (t.spApiName && apiType == QLatin1String(t.spApiName))
            restricted = t.spApiRestricted;
    const SpApiResult doc =
        m_client.execute(SpOp::GetReportDocument, {{{QStringLiteral("reportDocumentId"), documentId}}, {}, {}, restricted});
    if (!doc.ok)
        return false;
    const QString url = doc.json.object().value(QStringLiteral("url")).toString();
    const bool gzip = doc.json.object().value(QStringLiteral("compressionAlgorithm")).toString() == QLatin1String("GZIP");
    try {
        ReportDownload file(m_temp);
        std::optional<GzipStream> inflater;
        if (gzip)
            inflater.emplace([&file](const QByteArray &b) { file.append(b); });
        QString contentType, problem;
        const bool got = m_client.download(
            url, [&](const QByteArray &b) { gzip ? inflater->add(b) : file.append(b); }, &contentType, &problem);
        if (!got) {
            m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(" nicht übernommen: ") + problem);
            return false;
        }
        if (inflater)
            inflater->finish();
        file.finish(contentType);
        if (m_table.rowsWithId(reportId) == 1)
            m_table.storeText(reportId, [&file] { return file.text(); }, file.utf8Length());
    } catch (const std::exception &e) {
        // nothing stored: the report is downloaded again at its next turn
        m_log.writelogentry(QStringLiteral("Report ") + reportId + QStringLiteral(" nicht übernommen: ") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}
