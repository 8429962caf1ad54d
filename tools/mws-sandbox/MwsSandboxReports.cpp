// Reports: their list, their download, their request.
#include "MwsSandbox.h"
#include "SandboxXml.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QMessageAuthenticationCode>
#include <QStringEncoder>
#include <QUrlQuery>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

using namespace SandboxXml;

// Serves reports from two sources: those of the scenario and those asked for at run time, which
// join once their ready time has come. The list and the download share this merged view, so a
// report that isn't ready can't be fetched by its id either. Nothing runs in the background: a
// request stores an entry in m_requested, and each query compares its time with the clock. The
// view is a copy, newest first, and reports of equal time keep their relative order.
QList<SandboxScenario::Report> MwsSandbox::visibleReports() const
{
    QList<SandboxScenario::Report> all = m_scenario.reports;
    const QDateTime t = now();
    // Equality counts as ready, so with a delay of 0 seconds a query at the same instant already
    // sees the report.
    for (const Requested &req : m_requested)
        if (req.readyAt <= t)
            all << req.report;
    std::stable_sort(all.begin(), all.end(),
                     [](const auto &a, const auto &b) { return a.availableAt > b.availableAt; });
    return all;
}

// Filters by type and acknowledgement first and cuts to MaxCount afterwards, so reports that are
// filtered out use up no places. An empty type list lets every type through.
MwsSandbox::Reply MwsSandbox::getReportList(const QMap<QString, QString> &p)
{
    const QStringList types = indexed(p, QStringLiteral("ReportTypeList.Type."));
    bool okCount = true;
    // okCount starts as true so that the default of 10 passes. Text that isn't a number sets it to
    // false and meets the same error as 0 or 101.
    const int maxCount = p.contains(QStringLiteral("MaxCount")) ? p.value(QStringLiteral("MaxCount")).toInt(&okCount) : 10;
    if (!okCount || maxCount < 1 || maxCount > 100)
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("MaxCount must be 1 to 100"),
                     QStringLiteral("GetReportList"));
    // Only the exact words true and false filter; an absent or different value lets both kinds
    // through.
    const QString ack = p.value(QStringLiteral("Acknowledged"));
    QList<SandboxScenario::Report> list;
    for (const auto &r : visibleReports()) {
        if (!types.isEmpty() && !types.contains(r.type))
            continue;
        if (ack == QLatin1String("false") && r.acknowledged)
            continue;
        if (ack == QLatin1String("true") && !r.acknowledged)
            continue;
        list << r;
    }
    // Must be worked out before the cut, after which the list can't be longer than maxCount.
    const bool more = list.size() > maxCount;
    list = list.mid(0, maxCount);
    Doc d(QStringLiteral("GetReportListResponse"), kReportsNs);
    d.w.writeStartElement(QStringLiteral("GetReportListResult"));
    if (more)
        d.w.writeTextElement(QStringLiteral("NextToken"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    d.w.writeTextElement(QStringLiteral("HasNext"), more ? QStringLiteral("true") : QStringLiteral("false"));
    for (const auto &r : list) {
        d.w.writeStartElement(QStringLiteral("ReportInfo"));
        d.w.writeTextElement(QStringLiteral("ReportId"), r.id);
        d.w.writeTextElement(QStringLiteral("ReportType"), r.type);
        // Derived from the report's id, a 5 and its last 8 characters: 1234567890 gives 534567890.
        d.w.writeTextElement(QStringLiteral("ReportRequestId"), QStringLiteral("5%1").arg(r.id.right(8)));
        d.w.writeTextElement(QStringLiteral("AvailableDate"), r.availableDate);
        d.w.writeTextElement(QStringLiteral("Acknowledged"), r.acknowledged ? QStringLiteral("true") : QStringLiteral("false"));
        d.w.writeEndElement();
    }
    d.w.writeEndElement();
    return d.reply(requestId());
}

// A report still waiting for its ready time is answered like an unknown id, since visibleReports
// leaves it out.
MwsSandbox::Reply MwsSandbox::getReport(const QMap<QString, QString> &p)
{
    const QString id = p.value(QStringLiteral("ReportId"));
    for (const auto &rep : visibleReports()) {
        if (rep.id != id)
            continue;
        Reply r;
        r.body = m_scenario.reportBody(rep);
        // The content type follows the bytes: a body whose first non-blank character is < goes out
        // as XML, any other, an empty one included, as windows-1252 text.
        const bool xml = r.body.trimmed().startsWith('<');
        r.contentType = xml ? QByteArray("text/xml") : QByteArray("text/plain;charset=windows-1252");
        // Base64 of the raw digest, not of its hex form. It covers r.body as it stands here, so a
        // change to the body further down would make it wrong.
        r.headers.append({"Content-MD5", QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toBase64()});
        return r;
    }
    return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid ReportId ") + id,
                 QStringLiteral("GetReport"));
}

// Accepts the types that are keys of requestable, whose values name the file to serve. The reply
// comes at once, and the client then finds the report through getReportList.
MwsSandbox::Reply MwsSandbox::requestReport(const QMap<QString, QString> &p)
{
    const QString type = p.value(QStringLiteral("ReportType"));
    if (!m_scenario.requestable.contains(type))
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid ReportType ") + type,
                     QStringLiteral("RequestReport"));
    // One number gives both ids: 17 becomes request 17 and report 917. The feed documents draw
    // from the same counter.
    const QString requestNo = QString::number(m_nextId++);
    Requested req;
    req.readyAt = now().addSecs(m_scenario.requestedReportDelaySeconds);
    req.report.id = QStringLiteral("9%1").arg(requestNo);
    req.report.type = type;
    req.report.file = m_scenario.requestable.value(type);
    // The same instant is kept three times: readyAt decides visibility, availableAt the sorting,
    // and availableDate is the text shown in the list.
    req.report.availableAt = req.readyAt;
    req.report.availableDate = mwsDate(req.readyAt);
    m_requested << req;

    Doc d(QStringLiteral("RequestReportResponse"), kReportsNs);
    d.w.writeStartElement(QStringLiteral("RequestReportResult"));
    d.w.writeStartElement(QStringLiteral("ReportRequestInfo"));
    d.w.writeTextElement(QStringLiteral("ReportRequestId"), requestNo);
    d.w.writeTextElement(QStringLiteral("ReportType"), type);
    d.w.writeTextElement(QStringLiteral("StartDate"), p.value(QStringLiteral("StartDate"), mwsDate(now())));
    d.w.writeTextElement(QStringLiteral("EndDate"), mwsDate(now()));
    d.w.writeTextElement(QStringLiteral("Scheduled"), QStringLiteral("false"));
    d.w.writeTextElement(QStringLiteral("SubmittedDate"), mwsDate(now()));
    d.w.writeTextElement(QStringLiteral("ReportProcessingStatus"), QStringLiteral("_SUBMITTED_"));
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}
