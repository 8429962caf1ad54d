// The sandbox's SP-API Reports API: getReports, getReport, getReportDocument, createReport.
#include "MwsSandbox.h"
#include "SpApiSandboxSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamReader>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <QDomDocument>
#include <QSet>

#include <optional>

#include <zlib.h>

using namespace SpApiSandbox;

// Serves the report life cycle: createReport queues a report, getReports and getReport show it as
// DONE, and getReportDocument gives a short-lived link to its content. The route is settled first,
// since spAdmission needs the operation's name, and the checks on parameters follow admission. The
// three reading operations all search visibleReports(), and a report's document id is its report
// id with DOC- in front. Types are kept under their MWS names and pass through spName before they
// are compared or shown.
MwsSandbox::Reply MwsSandbox::reportsApi(const Request &r, QString *operation)
{
    const QByteArray rest = r.path.mid(QByteArray("/reports/2021-06-30/").size());
    const QList<QByteArray> parts = rest.split('/');
    if (r.method == "POST" && rest == "reports")
        *operation = QStringLiteral("createReport");
    else if (r.method == "GET" && rest == "reports")
        *operation = QStringLiteral("getReports");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "reports")
        *operation = QStringLiteral("getReport");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "documents")
        *operation = QStringLiteral("getReportDocument");
    else
        return errors(404, "NotFound", "Resource not found");

    if (const std::optional<Reply> refused = spAdmission(r, *operation))
        return *refused;

    const QUrlQuery q(QString::fromUtf8(r.rawQuery));
    // The times are derived backwards from the moment the report is available: for 12:00:00 it was
    // created at 11:55:00, started at 11:56:00 and ended at 12:00:00.
    const auto reportJson = [this](const SandboxScenario::Report &rep) {
        QJsonObject o = spExample("getReport.200.sandbox-static-0.json");
        o.insert(QStringLiteral("reportId"), rep.id);
        o.insert(QStringLiteral("reportType"), spName(rep.type));
        o.insert(QStringLiteral("marketplaceIds"), QJsonArray{m_scenario.marketplaceId});
        o.insert(QStringLiteral("createdTime"), isoUtc(rep.availableAt.addSecs(-300)));
        o.insert(QStringLiteral("processingStatus"), QStringLiteral("DONE"));
        o.insert(QStringLiteral("processingStartTime"), isoUtc(rep.availableAt.addSecs(-240)));
        o.insert(QStringLiteral("processingEndTime"), isoUtc(rep.availableAt));
        o.insert(QStringLiteral("reportDocumentId"), QString(QStringLiteral("DOC-") + rep.id));
        return o;
    };
    if (*operation == QLatin1String("getReports")) {
        // Splitting an absent parameter gives one empty string, not an empty list, hence the test
        // of the first entry below.
        const QStringList types = q.queryItemValue(QStringLiteral("reportTypes"), QUrl::FullyDecoded).split(QLatin1Char(','));
        // A pageSize that is not a number reads as 0 and is refused by the range check; only a
        // missing one gets the default of 10.
        const int pageSize = q.hasQueryItem(QStringLiteral("pageSize")) ? q.queryItemValue(QStringLiteral("pageSize")).toInt() : 10;
        if (types.isEmpty() || types.first().isEmpty() || pageSize < 1 || pageSize > 100)
            return errors(400, "InvalidInput", "reportTypes and a pageSize of 1 to 100 are required");
        QJsonObject answer = spExample("getReports.200.sandbox-static-0.json");
        // There is no second page: reports beyond pageSize are dropped, and the example's token
        // must go so that a client does not ask for more.
        answer.remove(QStringLiteral("nextToken"));
        // the filters as Amazon applies them: every report here is DONE and of the scenario's marketplace
        const auto listed = [&q](const char *name, const QString &value) {
            const QString v = q.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
            return v.isEmpty() || v.split(QLatin1Char(',')).contains(value);
        };
        // Status and marketplace are the same for every report, so both filters are decided once,
        // and a mismatch gives an empty list with 200.
        const bool shown = listed("processingStatuses", QStringLiteral("DONE")) && listed("marketplaceIds", m_scenario.marketplaceId);
        QJsonArray list;
        for (const SandboxScenario::Report &rep : visibleReports())
            if (shown && types.contains(spName(rep.type)) && list.size() < pageSize)
                list.append(reportJson(rep));
        answer.insert(QStringLiteral("reports"), list);
        return jsonReply(200, answer);
    }
    if (*operation == QLatin1String("getReport")) {
        const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1)));
        for (const SandboxScenario::Report &rep : visibleReports())
            if (rep.id == id)
                return jsonReply(200, reportJson(rep));
        return errors(404, "NotFound", "Report not found");
    }
    if (*operation == QLatin1String("getReportDocument")) {
        const QString documentId = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1)));
        for (const SandboxScenario::Report &rep : visibleReports()) {
            // The prefix must stay the same as in reportJson, or the ids handed out there would no
            // longer be found here.
            if (QStringLiteral("DOC-") + rep.id != documentId)
                continue;
            // the shipping order report carries buyer data: only with a Restricted Data Token for this path
            if (spName(rep.type) == QLatin1String("GET_FLAT_FILE_ORDER_REPORT_DATA_SHIPPING")
                && !m_restrictedTokens.contains(QString::fromUtf8(r.headers.value("x-amz-access-token"))))
                return errors(403, "Unauthorized", "Access to requested resource is denied.");
            QJsonObject answer = spExample("getReportDocument.200.sandbox-static-0.json");
            answer.insert(QStringLiteral("reportDocumentId"), documentId);
            // Pre-signed as Amazon's are: valid five minutes, served by the sandbox itself.
            const QString host = QString::fromUtf8(r.headers.value("host"));
            // In expired mode the link has run out one second before it is handed out.
            const qint64 expires = now().addSecs(m_documents == QLatin1String("expired") ? -1 : 300).toSecsSinceEpoch();
            answer.insert(QStringLiteral("url"), QStringLiteral("https://%1/_documents/%2?expires=%3").arg(host, rep.id).arg(expires));
            // In corrupt mode the answer also announces GZIP, so the client tries to unpack the
            // document.
            if (m_documents == QLatin1String("gzip") || m_documents == QLatin1String("corrupt"))
                answer.insert(QStringLiteral("compressionAlgorithm"), QStringLiteral("GZIP"));
            return jsonReply(200, answer);
        }
        return errors(404, "NotFound", "Report document not found");
    }
    // createReport: the report of that type comes later as a DONE report
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    const QString type = body.value(QStringLiteral("reportType")).toString();
    if (type.isEmpty() || body.value(QStringLiteral("marketplaceIds")).toArray().isEmpty())
        return errors(400, "InvalidInput", "reportType and marketplaceIds are required");
    QString mwsType;
    // The scenario's map is keyed by MWS type, so the requested name is matched by translating
    // each key. If several keys translate to the same name, the last one wins.
    for (auto it = m_scenario.requestable.cbegin(); it != m_scenario.requestable.cend(); ++it)
        if (spName(it.key()) == type)
            mwsType = it.key();
    QJsonObject answer = spExample("createReport.202.sandbox-static-0.json");
    const QString id = QStringLiteral("SP") + QString::number(QDateTime::currentMSecsSinceEpoch() % 100000000);
    answer.insert(QStringLiteral("reportId"), id);
    // A type the scenario does not offer is still accepted with 202 and an id, but nothing is
    // queued for it.
    if (!mwsType.isEmpty()) {
        SandboxScenario::Report rep;
        rep.id = id;
        rep.type = mwsType;
        rep.file = m_scenario.requestable.value(mwsType);
        // The delay counts from now(), and the text date is derived from the same moment so that
        // the two agree.
        rep.availableAt = now().addSecs(m_scenario.requestedReportDelaySeconds);
        rep.availableDate = rep.availableAt.toString(Qt::ISODate);
        m_requested.append({rep, rep.availableAt});
    }
    return jsonReply(202, answer);
}
