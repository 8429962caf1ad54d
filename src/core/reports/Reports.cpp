#include "reports/Reports.h"

#include "mws/AmazonDates.h"
#include "mws/MwsClient.h"
#include "mws/TGF.h"
#include "reports/FlatFileReader.h"
#include "shell/Progress.h"

#include <QCryptographicHash>
#include "reports/ReportDownload.h"
#include "reports/ReportEvaluator.h"
#include "reports/ReportTypes.h"
#include "shell/Diagnostics.h"
#include "shell/SafeFile.h"
#include "shell/Scheduler.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/TDM2.h"

#include <QFile>

#include <exception>
#include <optional>

namespace {
// Statements of this subsystem, SQL Server and SQLite side by side.
using Sql = SqlPair;
const Sql kDeleteOld{QStringLiteral("delete from apiAmazonReportList where ReportAvailable<GETDATE()-30"),
                     QStringLiteral("delete from apiAmazonReportList where ReportAvailable<"
                                    "strftime('%Y-%m-%d %H:%M:%f', :PServerNow, '-30 days')")};
const Sql kDeleteFeedSummary{QStringLiteral("delete from apiAmazonReportList WHERE ReportType='FeedSummaryReport'"), {}};
const Sql kRecordedOfType{QStringLiteral("SELECT ReportID FROM apiAmazonReportList WHERE ReportType=:PType AND "
                                         "ReportGeholt IS NULL ORDER BY ReportAvailable DESC"),
                          {}};
const Sql kSkip{QStringLiteral("UPDATE apiAmazonReportList SET ReportGeholt=ReportAvailable WHERE ReportID=:PReportID"), {}};
const Sql kRecorded{QStringLiteral("SELECT TOP %1 ReportID, ReportType FROM apiAmazonReportList WHERE ReportGeholt IS NULL AND ReportID<>'' "
                                   "ORDER BY ReportAvailable DESC"),
                    QStringLiteral("SELECT ReportID, ReportType FROM apiAmazonReportList WHERE ReportGeholt IS NULL AND ReportID<>'' "
                                   "ORDER BY ReportAvailable DESC LIMIT %1")};
// A report's text is read in slices on SQL Server (FreeTDS would hold a whole value in memory beside ours);
// SQLite's is read through its incremental I/O by the row's id.
const Sql kTextSize{QStringLiteral("SELECT DATALENGTH(ReportTEXT)/2 AS Units FROM apiAmazonReportList WHERE ReportID=:PReportID"),
                    QStringLiteral("SELECT rowid AS TextRow FROM apiAmazonReportList WHERE ReportID=:PReportID")};
const QString kTextSlice = QStringLiteral("SELECT SUBSTRING(ReportTEXT, ?, ?) AS Teil FROM apiAmazonReportList WHERE ReportID=?");
constexpr qint64 kSliceChars = 1000000;
const Sql kToEvaluate{QStringLiteral("SELECT ReportID, ReportAvailable, CASE WHEN ReportTEXT IS NULL OR DATALENGTH(ReportTEXT)=0 THEN 0 ELSE 1 END "
                                     "AS HatText FROM apiAmazonReportList where ReportType=:PType AND ReportGeholt IS NOT NULL "
                                     "AND ReportACK=0 ORDER BY ReportAvailable ASC"),
                      // typeof() reads no text; an empty one is passed over when it is read
                      QStringLiteral("SELECT ReportID, ReportAvailable, CASE WHEN typeof(ReportTEXT)='null' THEN 0 ELSE 1 END "
                                     "AS HatText FROM apiAmazonReportList where ReportType=:PType AND ReportGeholt IS NOT NULL "
                                     "AND ReportACK=0 ORDER BY ReportAvailable ASC")};
const Sql kNewestEvaluated{QStringLiteral("SELECT MAX(ReportAvailable) AS Neuester FROM apiAmazonReportList WHERE "
                                          "ReportType=:PType AND ReportACK<>0"),
                           {}};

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

// The rows and order of "SELECT TOP 100 * FROM apiAmazonReportList WHERE ReportACK=0 ORDER BY ReportAvailable DESC",
// but only the columns the grid shows and the first characters of the text: a refresh must not load every
// report body (hundreds of MB each) into memory on every tick. SQLite would read a whole text even for its
// first characters, so there the text is left out and its beginning read separately (refreshReportGrid).
const SqlPair Reports::GridStatement{
    QStringLiteral("SELECT TOP 100 ReportID, ReportType, ReportAvailable, ReportGeholt, ReportACK, ReportACKDate, ReportSetACK, "
                   "SUBSTRING(ReportTEXT, 1, 100) AS ReportTEXT, ReportRequestID FROM apiAmazonReportList WHERE ReportACK=0 "
                   "ORDER BY ReportAvailable DESC"),
    QStringLiteral("SELECT ReportID, ReportType, ReportAvailable, ReportGeholt, ReportACK, ReportACKDate, ReportSetACK, "
                   "NULL AS ReportTEXT, ReportRequestID, rowid AS GridRowId FROM apiAmazonReportList WHERE ReportACK=0 "
                   "ORDER BY ReportAvailable DESC LIMIT 100")};

Reports::Reports(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, TGF &tgf, const QString &tempFolder)
    : m_clock(clock), m_log(log), m_dm(dm), m_mws(mws), m_tgf(tgf), m_temp(tempFolder)
{
}

void Reports::addEvaluator(const QString &reportType, ReportEvaluator *evaluator)
{
    const ReportTypeInfo *t = ReportTypes::find(reportType);
    if (!t || t->evaluationRank == 0)
        throw std::invalid_argument("no evaluation pass for report type " + reportType.toStdString());
    m_evaluators.insert(reportType, evaluator);
}

void Reports::registerWork(Scheduler &scheduler)
{
    for (const ReportTypeInfo &t : ReportTypes::all()) {
        if (t.listStep > 0)
            scheduler.addStep({t.listStep, t.listSpacing, [this, &t] { return listStep(t); }});
        if (t.requestStep > 0)
            scheduler.addStep({t.requestStep, t.requestSpacing, [this, &t] { return AmzReportAnfordern(QString::fromUtf8(t.name)); }});
    }
    const struct
    {
        const char *name;
        int order;
        void (Reports::*work)();
    } passes[] = {
        {"GetMissingReports", PassOrder::GetMissingReports, &Reports::GetMissingReports},
        {"ClearAmazonReports", PassOrder::ClearAmazonReports, &Reports::ClearAmazonReports},
        {"ReportsAuswerten", PassOrder::ReportsAuswerten, &Reports::ReportsAuswerten},
    };
    for (const auto &p : passes)
        scheduler.addPass({.name = QString::fromLatin1(p.name),
                           .order = p.order,
                           .work = PassResult::of([this, w = p.work] { (this->*w)(); })});
    scheduler.setGridRefresh([this] { refreshReportGrid(); });
}

void Reports::refreshReportGrid()
{
    Dataset &grid = m_dm.dataset(QStringLiteral("queryReports"));
    grid.setText(GridStatement);
    grid.load();
    if (m_dm.dialect().isSqlite()) {
        const QSqlDatabase db = m_dm.nerio().database();
        for (int i = 0; i < grid.rows().size(); ++i)
            grid.setLoadedValue(i, QStringLiteral("ReportTEXT"),
                                EmbeddedDatabase::textPrefix(db, "apiAmazonReportList", "ReportTEXT",
                                                             grid.rows().at(i).value(QStringLiteral("GridRowId")).toLongLong(), 100));
    }
    if (m_gridRefreshed)
        m_gridRefreshed();
}

bool Reports::AmzReportAnfordern(const QString &reportType)
{
    MwsCall call;
    call.args = {{MwsArg::ReportType, reportType}};
    return m_mws.execute(MwsOp::RequestReport, call).ok;
}

bool Reports::AmzGetReportListByType(const QString &reportType, const QString &maxCount)
{
    MwsCall call;
    call.args = {{MwsArg::ReportType, reportType}, {MwsArg::MaxCount, maxCount}};
    return m_mws.execute(MwsOp::GetReportList, call).ok;
}

bool Reports::AmzGetReport(const QString &reportId, const QString &reportType)
{
    // The answer goes to an encrypted file as it arrives, and from there into the database in pieces: a
    // report of hundreds of MB is never held whole.
    std::optional<ReportDownload> download;
    try {
        download.emplace(m_temp);
    } catch (const std::exception &e) {
        m_log.writelogentry(QStringLiteral("Unknown Exception: ") + LogBook::escaped(QString::fromUtf8(e.what())));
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
        m_log.writelogentry(QStringLiteral("Report ") + LogBook::escaped(reportId)
                            + (r.contentMd5.isEmpty() ? QStringLiteral(" nicht übernommen: Antwort ohne Prüfsumme (Content-MD5)")
                                                      : QStringLiteral(" nicht übernommen: Prüfsumme (Content-MD5) stimmt nicht")));
        return false;
    }
    try {
        download->finish(r.contentType);
        Dataset &single = m_dm.dataset(QStringLiteral("querySingleReport"));
        single.setParam(QStringLiteral("PReportID"), reportId);
        single.open();
        int rows = 0;
        while (rows < 2 && single.next())
            ++rows;
        single.close();
        if (rows == 1)
            m_dm.storeText(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), reportId,
                           QStringLiteral("ReportTEXT"), [&download] { return download->text(); }, download->utf8Length(),
                           {{QStringLiteral("ReportGeholt"), m_clock.now()}});
    } catch (const std::exception &e) {
        m_log.writelogentry(QStringLiteral("Unknown Exception: ") + LogBook::escaped(QString::fromUtf8(e.what())));
        return false;
    }
    return true;
}

bool Reports::Arbeitsschritt(int step)
{
    if (const ReportTypeInfo *t = ReportTypes::byListStep(step))
        return listStep(*t);
    if (const ReportTypeInfo *t = ReportTypes::byRequestStep(step))
        return AmzReportAnfordern(QString::fromUtf8(t->name));
    return false;
}

bool Reports::listStep(const ReportTypeInfo &t)
{
    const QString type = QString::fromUtf8(t.name);
    if (!AmzGetReportListByType(type, QString::fromLatin1(t.maxCount)))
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
            m_log.writelogentry(LogBook::escaped(e.id));
        // One unreadable entry never costs the entries after it.
        if (e.id.isEmpty()) {
            m_log.writelogentry(QStringLiteral("Report ohne ReportId übergangen: ") + LogBook::escaped(e.type)
                                + QLatin1Char(' ') + LogBook::escaped(e.available));
            continue;
        }
        QDateTime available;
        try {
            available = AmazonDates::AmazonDatetoDate(e.available);
        } catch (const AmazonDates::ConversionError &) {
            m_log.writelogentry(QStringLiteral("Report ") + LogBook::escaped(e.id) + QStringLiteral(": AvailableDate '")
                                + LogBook::escaped(e.available) + QStringLiteral("' nicht lesbar, Eintrag übergangen"));
            continue;
        }
        Dataset &single = m_dm.dataset(QStringLiteral("querySingleReport"));
        single.setParam(QStringLiteral("PReportID"), e.id);
        single.open();
        const bool known = single.next();
        single.close();
        if (known)
            continue;
        m_dm.appendRow(QStringLiteral("querySingleReport"), {{QStringLiteral("ReportID"), e.id},
                                                            {QStringLiteral("ReportType"), e.type},
                                                            {QStringLiteral("ReportAvailable"), available},
                                                            {QStringLiteral("ReportACK"), 0}});
        inserted = true;
        if (t.downloadOnList)
            AmzGetReport(e.id, e.type); // a failed download does not stop the list
    }
    return inserted;
}

std::optional<QList<Reports::ReportListEntry>> Reports::parseReportList(const QDomDocument &doc)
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

int Reports::backOffMinutes(int failures)
{
    return qMin(60, 1 << qMin(failures - 1, 6));
}

void Reports::GetMissingReports()
{
    if (m_showReports)
        m_showReports();
    const QDateTime now = m_clock.now();
    // Skip reports whose download failed until their back-off has passed, so one broken report
    // cannot hold up the others; it is tried again later and downloaded once it works.
    int waiting = 0;
    for (auto it = m_failed.cbegin(); it != m_failed.cend(); ++it)
        waiting += it->retryAt > now ? 1 : 0;
    Dataset &q = m_dm.dataset(QStringLiteral("ADOQuery1"));
    q.setText(kRecorded.arg(waiting + 1));
    q.open();
    QString id, type;
    while (q.next()) {
        const QString candidate = q.value(QStringLiteral("ReportID")).toString();
        if (candidate.isEmpty())
            continue; // never recorded by this program; an older report behind it still gets its download
        const auto failed = m_failed.constFind(candidate);
        if (failed != m_failed.cend() && failed->retryAt > now)
            continue;
        id = candidate;
        type = q.value(QStringLiteral("ReportType")).toString();
        break;
    }
    q.close();
    if (id.isEmpty())
        return;
    if (AmzGetReport(id, type)) {
        m_failed.remove(id);
    } else {
        Failed &f = m_failed[id];
        ++f.failures;
        f.retryAt = now.addSecs(60LL * backOffMinutes(f.failures));
    }
    if (m_failed.size() > 1000)
        m_failed.clear(); // rows removed by the clean-up never come back
}

void Reports::ClearAmazonReports()
{
    if (m_showReports)
        m_showReports();
    Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
    cmd.setText(kDeleteOld);
    cmd.execute();
    cmd.setText(kDeleteFeedSummary);
    cmd.execute();
    for (const ReportTypeInfo &t : ReportTypes::all()) {
        if (!t.thinned)
            continue;
        Dataset &q = m_dm.dataset(QStringLiteral("queryReports"));
        q.setText(kRecordedOfType);
        q.setParam(QStringLiteral("PType"), QString::fromUtf8(t.name));
        q.open();
        QStringList older;
        bool first = true;
        while (q.next()) {
            if (!first)
                older << q.value(QStringLiteral("ReportID")).toString();
            first = false;
        }
        q.close();
        for (const QString &id : older) {
            cmd.setText(kSkip);
            cmd.setParam(QStringLiteral("PReportID"), id);
            cmd.execute();
        }
    }
    refreshReportGrid();
}

void Reports::markEvaluated(const QString &reportId)
{
    m_dm.updateRow(QStringLiteral("apiAmazonReportList"), QStringLiteral("ReportID"), reportId,
                   {{QStringLiteral("ReportACK"), 1}, {QStringLiteral("ReportACKDate"), m_clock.now()}}, false);
}

void Reports::readThrough(const QString &reportType, const QString &reportId, const ReportText &text)
{
    // The order and shipment flat files leave a working copy of their lines, stored encrypted at once.
    const ReportTypeInfo *info = ReportTypes::find(reportType);
    const bool copy = info && info->workingCopy;
    QString plain;
    std::optional<SafeFile> f;
    if (copy) {
        MwsClient::requireSafeFileName(reportType);
        plain = m_temp + reportType + QStringLiteral(".csv");
        f.emplace(plain);
        if (!f->open(QIODevice::WriteOnly))
            throw std::runtime_error("Datei kann nicht geschrieben werden: " + plain.toStdString());
    }
    FlatFileReader::WarningLimit warnings([this](const QString &l) { m_log.writelogentry(l); }, reportId);
    FlatFileReader::forEachRecord(
        text,
        [&](const FlatRecord &r) {
            if (copy) {
                f->write(r.raw.toString().toLocal8Bit());
                f->write("\r\n");
            }
        },
        [&warnings](int line) { warnings(line); });
    warnings.finish();
    if (copy) {
        if (!f->commit())
            throw std::runtime_error("Datei kann nicht geschrieben werden: " + plain.toStdString());
        m_tgf.dateiverschluesseln(plain);
    }
}

std::optional<ReportText> Reports::storedText(const QString &reportId)
{
    Dataset &q = m_dm.dataset(QStringLiteral("ADOQuery1"));
    q.setText(kTextSize);
    q.setParam(QStringLiteral("PReportID"), reportId);
    q.open();
    const bool found = q.next();
    const qint64 units = found ? q.value(QStringLiteral("Units")).toLongLong() : 0;
    const qint64 row = found ? q.value(QStringLiteral("TextRow")).toLongLong() : 0;
    q.close();
    if (!found)
        return std::nullopt;
    if (m_dm.dialect().isSqlite()) {
        const qint64 bytes = EmbeddedDatabase::byteSize(m_dm.nerio().database(), "apiAmazonReportList", "ReportTEXT", row);
        if (bytes <= 0)
            return std::nullopt;
        return ReportText(bytes, [this, row](const ReportText::Sink &sink) {
            EmbeddedDatabase::readText(m_dm.nerio().database(), "apiAmazonReportList", "ReportTEXT", row, sink);
        });
    }
    if (units <= 0)
        return std::nullopt;
    return ReportText(units, [this, reportId](const ReportText::Sink &sink) {
        // Slices in the server's own count of characters: each one ends before the next is asked for, so the
        // statements an evaluation runs in between never meet an open result.
        for (qint64 from = 1;; from += kSliceChars) {
            std::unique_ptr<SqlStatement> slice = m_dm.nerio().sql().statement();
            slice->prepare(kTextSlice);
            slice->bind(0, from);
            slice->bind(1, kSliceChars);
            slice->bind(2, reportId);
            slice->exec();
            const QString piece = slice->next() ? slice->value(0).toString() : QString();
            slice.reset();
            if (piece.isEmpty())
                return;
            sink(piece);
        }
    });
}

void Reports::ReportsAuswerten()
{
    // One pass at a time: the datasets are shared.
    const std::optional<BusyGate::Hold> hold = m_gate->tryEnterNested(QStringLiteral("ReportsAuswerten"));
    if (!hold)
        return;

    for (const ReportTypeInfo *t : ReportTypes::evaluationOrder()) {
        const QString type = QString::fromUtf8(t->name);
        ReportEvaluator *evaluator = m_evaluators.value(type);
        if (!evaluator)
            continue; // its reports wait, unmarked, for an evaluation
        QStringList ids;
        QStringList superseded;
        {
            Dataset &q = m_dm.dataset(QStringLiteral("queryReports"));
            QDateTime newest;
            if (t->correctsRows) {
                q.setText(kNewestEvaluated);
                q.setParam(QStringLiteral("PType"), type);
                q.open();
                if (q.next())
                    newest = SqlDialect::parseDateTime(q.value(QStringLiteral("Neuester")));
                q.close();
            }
            q.setText(kToEvaluate);
            q.setParam(QStringLiteral("PType"), type);
            q.open();
            while (q.next()) {
                const QString id = q.value(QStringLiteral("ReportID")).toString();
                if (newest.isValid() && SqlDialect::parseDateTime(q.value(QStringLiteral("ReportAvailable"))) < newest)
                    superseded << id;
                else if (q.value(QStringLiteral("HatText")).toInt() != 0)
                    ids << id;
            }
            q.close();
        }
        for (const QString &id : superseded) {
            markEvaluated(id);
            m_log.writelogentry(QStringLiteral("Report ") + LogBook::escaped(id)
                                + QStringLiteral(" übergangen: ein neuerer Report desselben Typs ist schon ausgewertet"));
        }
        for (const QString &id : ids) {
            bool evaluated = false;
            try {
                // One report's text at a time, read by its key in pieces; released before the report is marked
                // (rewriting a row whose text is hundreds of MB must not happen while that text is held too).
                const std::optional<ReportText> text = storedText(id);
                if (!text)
                    continue;
                TDM2::TextCuts cuts(m_dm, QStringLiteral("Report ") + id,
                                    [this](const QString &line) { m_log.writelogentry(LogBook::escaped(line)); });
                if (t->headerPosition >= 0) {
                    Progress::Scope progress(QStringLiteral("Arbeitskopie ") + id, text->size(),
                                             Progress::Unit::Bytes);
                    readThrough(type, id, *text);
                }
                Progress::Scope progress(QStringLiteral("Auswertung ") + id, text->size(), Progress::Unit::Bytes);
                evaluator->evaluate(type, id, *text);
                evaluated = true;
            } catch (const std::exception &e) {
                // The report stays unmarked and comes again in the next pass; the others go on.
                m_log.writelogentry(QStringLiteral("Fehler bei Auswertung Report ") + LogBook::escaped(id) + QStringLiteral(" (")
                                    + type + QStringLiteral("): ") + LogBook::escaped(QString::fromUtf8(e.what())));
            }
            if (!evaluated)
                continue;
            try {
                markEvaluated(id);
            } catch (const std::exception &e) {
                m_log.writelogentry(QStringLiteral("Fehler bei Auswertung Report ") + LogBook::escaped(id) + QStringLiteral(" (")
                                    + type + QStringLiteral("): ") + LogBook::escaped(QString::fromUtf8(e.what())));
            }
        }
    }
}

QList<SqlPair> Reports::sqlCatalogue()
{
    return {kDeleteOld, kDeleteFeedSummary, kRecordedOfType, kSkip, kRecorded.arg(2), kTextSize, {kTextSlice, {}},
            kToEvaluate, kNewestEvaluated, GridStatement};
}
