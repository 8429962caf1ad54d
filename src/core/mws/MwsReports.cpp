#include "mws/MwsReports.h"

#include "formats/AmazonDates.h"
#include "mws/MwsClient.h"
#include "reports/ReportDownload.h"
#include "reports/ReportTypes.h"
#include "shell/LogBook.h"

#include <exception>
#include <optional>

namespace {
QDomElement child(const QDomNode &parent, const QString &name)
{
    for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling())
        if (n.isElement() && (n.toElement().tagName() == name || n.localName() == name))
            return n.toElement();
    return {};
}

QString nameOf(const QDomElement &e)
{
    const QString t = e.tagName();
    const int colon = t.indexOf(QLatin1Char(':'));
    return colon >= 0 ? t.mid(colon + 1) : t;
}
} // namespace

MwsReports::MwsReports(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, const QString &tempFolder)
    : m_log(log), m_table(dm, clock), m_mws(mws), m_temp(tempFolder)
{
}

bool MwsReports::request(const QString &reportType)
{
    MwsCall call;
    call.args = {{MwsArg::ReportType, reportType}};
    return m_mws.execute(MwsOp::RequestReport, call).ok;
}

bool MwsReports::listByType(const QString &reportType, const QString &maxCount)
{
    MwsCall call;
    call.args = {{MwsArg::ReportType, reportType}, {MwsArg::MaxCount, maxCount}};
    return m_mws.execute(MwsOp::GetReportList, call).ok;
}

bool MwsReports::download(const QString &reportId, const QString &reportType)
{
    // The answer goes to an encrypted file as it arrives, and from there into the database in pieces: a
    // report of hundreds of MB is never held whole.
    std::optional<ReportDownload> download;
    try {
        download.emplace(m_temp);
    } catch (const std::exception &e) {
        m_log.writelogentry(QStringLiteral("Unknown Exception: ") + QString::fromUtf8(e.what()));
        return false;
    }
    MwsCall call;
    call.args = {{MwsArg::ReportType, reportType}, {MwsArg::ReportID, reportId}};
    call.bodySink = [&download](const QByteArray &bytes) { download->append(bytes); };
    const MwsResult r = m_mws.execute(MwsOp::GetReport, call);
    if (!r.ok)
        return false;
    // Amazon sends every report with the MD5 of its body. Without it, or with another one, the answer is not
    // the report (a proxy's error page, a cut or altered body): stored, it would be evaluated as the report
    // and marked done, and its orders never come. It is downloaded again at the next chance.
    if (r.contentMd5.isEmpty() || r.contentMd5 != download->md5Base64()) {
        m_log.writelogentry(QStringLiteral("Report ") + reportId
                            + (r.contentMd5.isEmpty() ? QStringLiteral(" nicht übernommen: Antwort ohne Prüfsumme (Content-MD5)")
                                                      : QStringLiteral(" nicht übernommen: Prüfsumme (Content-MD5) stimmt nicht")));
        return false;
    }
    try {
        download->finish(r.contentType);
        if (m_table.rowsWithId(reportId) == 1)
            m_table.storeText(reportId, [&download] { return download->text(); }, download->utf8Length());
    } catch (const std::exception &e) {
        m_log.writelogentry(QStringLiteral("Unknown Exception: ") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

bool MwsReports::list(const ReportTypeInfo &t)
{
    const QString type = QString::fromUtf8(t.name);
    if (!listByType(type, QString::fromLatin1(t.maxCount)))
        return false;
    if (t.logListDetails)
        m_log.writelogentry(QStringLiteral("AmzGetReportListByType ") + type + QStringLiteral(" liefert TRUE"));
    // The list stays loaded in the shared document only until the next request: read the entries first.
    const std::optional<QList<ReportListEntry>> entries = parseReportList(m_mws.XMLDocument1());
    if (!entries)
        return false;
    if (t.logListDetails)
        m_log.writelogentry(QStringLiteral("GetReportListResult gefunden"));

    bool inserted = false;
    for (const ReportListEntry &e : *entries) {
        if (t.logListDetails)
            m_log.writelogentry(e.id);
        // One unreadable entry never costs the entries after it.
        if (e.id.isEmpty()) {
            m_log.writelogentry(QStringLiteral("Report ohne ReportId übergangen: ") + e.type
                                + QLatin1Char(' ') + e.available);
            continue;
        }
        QDateTime available;
        try {
            available = AmazonDates::AmazonDatetoDate(e.available);
        } catch (const AmazonDates::ConversionError &) {
            m_log.writelogentry(QStringLiteral("Report ") + e.id + QStringLiteral(": AvailableDate '")
                                + e.available + QStringLiteral("' nicht lesbar, Eintrag übergangen"));
            continue;
        }
        if (m_table.rowsWithId(e.id) > 0)
            continue;
        m_table.add(e.id, e.type, available);
        inserted = true;
        if (t.downloadOnList)
            download(e.id, e.type); // a failed download does not stop the list
    }
    return inserted;
}

std::optional<QList<MwsReports::ReportListEntry>> MwsReports::parseReportList(const QDomDocument &doc)
{
    const QDomElement result = child(doc.documentElement(), QStringLiteral("GetReportListResult"));
    if (result.isNull())
        return std::nullopt;
    QList<ReportListEntry> entries;
    for (QDomElement e = result.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (nameOf(e) == QLatin1String("ReportInfo"))
            entries.append({child(e, QStringLiteral("ReportId")).text(), child(e, QStringLiteral("ReportType")).text(),
                            child(e, QStringLiteral("AvailableDate")).text()});
    return entries;
}

