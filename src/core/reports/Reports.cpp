/*
 * Moves reports from the gateway into the report table and from there through their evaluators.
 * The scheduler drives it: list and request steps go to the gateway, GetMissingReports fetches one
 * recorded report per call, ClearAmazonReports thins the backlog, and ReportsAuswerten hands
 * stored texts to the evaluators. What happens to a type is read from its ReportTypes row. The
 * passes share state through the rows in ReportTable; only the download back-off is kept in
 * memory, in m_failed. A gateway and the evaluators have to be set first, since without them steps
 * return false and reports stay waiting.
 */
#include "reports/Reports.h"
#include "files/SafeNames.h"

#include "files/TGF.h"
#include "formats/FlatFileReader.h"
#include "shell/Progress.h"

#include <QCryptographicHash>
#include "reports/ReportDownload.h"
#include "reports/ReportEvaluator.h"
#include "reports/ReportTable.h"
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


// Keeps references to the clock, log book, database and file helper, so all of them must outlive
// this object.
Reports::Reports(const Clock &clock, LogBook &log, TDM2 &dm, TGF &tgf, const QString &tempFolder)
    : m_clock(clock), m_log(log), m_dm(dm), m_table(dm, clock), m_tgf(tgf), m_temp(tempFolder)
{
}

// Registers the evaluator under each type of its kind; a later registration for the same type
// replaces the earlier one. The pointers are not owned here and must stay valid until
// removeEvaluators.
void Reports::addEvaluator(ReportEvaluator *evaluator)
{
    for (const ReportTypeInfo *t : ReportTypes::evaluatedBy(evaluator->kind()))
        m_evaluators.insert(QString::fromUtf8(t->name), evaluator);
}

// Throws for a type that is unknown or has rank 0, because ReportsAuswerten would never visit it
// and the evaluator would silently stay idle.
void Reports::addEvaluator(const QString &reportType, ReportEvaluator *evaluator)
{
    const ReportTypeInfo *t = ReportTypes::find(reportType);
    if (!t || t->evaluationRank == 0)
        throw std::invalid_argument("no evaluation pass for report type " + reportType.toStdString());
    m_evaluators.insert(reportType, evaluator);
}

// The callbacks hold this object and references to table rows. The rows live as long as the
// program, but this object must outlive the scheduler's use of them.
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
    // The member pointer is copied into the lambda (w = p.work) because the passes array is gone
    // once this method returns.
    for (const auto &p : passes)
        scheduler.addPass({.name = QString::fromLatin1(p.name),
                           .order = p.order,
                           .work = PassResult::of([this, w = p.work] { (this->*w)(); })});
    scheduler.setGridRefresh([this] { refreshReportGrid(); });
}

void Reports::refreshReportGrid()
{
    m_table.refreshGrid();
    if (m_gridRefreshed)
        m_gridRefreshed();
}

// False without a gateway as well as on a failed request.
bool Reports::AmzReportAnfordern(const QString &reportType)
{
    return m_gateway && m_gateway->request(reportType);
}

bool Reports::AmzGetReport(const QString &reportId, const QString &reportType)
{
    return m_gateway && m_gateway->download(reportId, reportType);
}

// List steps are looked up before request steps. Step 2 lists _GET_MERCHANT_LISTINGS_DATA_LITE_
// and step 12 requests it; a number in neither column, such as 8, returns false.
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
    return m_gateway && m_gateway->list(t);
}

// Doubles per failure: 1 gives 1 minute, 4 gives 8, 6 gives 32, and from 7 on 64 is cut to 60. The
// inner limit keeps the shift small however often a download fails. The count must be at least 1,
// as a negative shift is undefined.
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
    // Counts the reports still backing off. Asking the table for one row more than that leaves
    // room for a candidate even if all of them are the newest rows: with 2 waiting, 3 rows are
    // read.
    for (auto it = m_failed.cbegin(); it != m_failed.cend(); ++it)
        waiting += it->retryAt > now ? 1 : 0;
    QString id, type;
    for (const ReportTable::Recorded &r : m_table.awaitingDownload(waiting + 1)) {
        if (r.id.isEmpty())
            continue; // never recorded by this program; an older report behind it still gets its download
        const auto failed = m_failed.constFind(r.id);
        if (failed != m_failed.cend() && failed->retryAt > now)
            continue;
        id = r.id;
        type = r.type;
        break;
    }
    if (id.isEmpty())
        return;
    // Only one download is tried per call. Success forgets earlier failures, so a later one starts
    // again at one minute.
    if (AmzGetReport(id, type)) {
        m_failed.remove(id);
    } else {
        Failed &f = m_failed[id];
        ++f.failures;
        // Counted from the start of this call, so the time the failed download took is part of the
        // wait.
        f.retryAt = now.addSecs(60LL * backOffMinutes(f.failures));
    }
    if (m_failed.size() > 1000)
        m_failed.clear(); // rows removed by the clean-up never come back
}

void Reports::ClearAmazonReports()
{
    if (m_showReports)
        m_showReports();
    // Old rows go first, so the thinning below works only on what is left.
    m_table.removeOld();
    for (const ReportTypeInfo &t : ReportTypes::all()) {
        if (!t.thinned)
            continue;
        // The list is newest first, so mid(1) spares the newest: of A, B, C only B and C are
        // skipped. With one report or none the result is empty.
        const QStringList older = m_table.awaitingDownloadOfType(QString::fromUtf8(t.name)).mid(1);
        for (const QString &id : older)
            m_table.skip(id);
    }
    refreshReportGrid();
}

// Walks the whole text once before the evaluation, to log warnings about its lines and, for types
// with workingCopy set, to write each raw record to a file. Throws if that file cannot be opened
// or committed; the caller then leaves the report unevaluated.
void Reports::readThrough(const QString &reportType, const QString &reportId, const ReportText &text)
{
    // The order and shipment flat files leave a working copy of their lines, stored encrypted at once.
    const ReportTypeInfo *info = ReportTypes::find(reportType);
    const bool copy = info && info->workingCopy;
    QString plain;
    std::optional<SafeFile> f;
    if (copy) {
        SafeNames::require(reportType);
        // The name depends on the type alone, so reports of one type use the same path one after
        // another.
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
                f->write(r.raw.toUtf8()); // as the log book: UTF-8 on every system
                f->write("\r\n");
            }
        },
        [&warnings](int line) { warnings(line); });
    warnings.finish();
    if (copy) {
        if (!f->commit())
            throw std::runtime_error("Datei kann nicht geschrieben werden: " + plain.toStdString());
        // Runs only after the commit, when the complete file is in place under its name.
        m_tgf.dateiverschluesseln(plain);
    }
}

std::optional<ReportText> Reports::storedText(const QString &reportId)
{
    return m_table.storedText(reportId);
}

// Goes through the types by rank and, within a type, through the reports from oldest to newest, so
// newer values are written last. A report is marked only after its evaluator returned without
// throwing.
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
        // Read once, before any report of this type is evaluated, so reports of this pass do not
        // supersede each other. If an older one fails and a newer one succeeds, the older is set
        // aside in the next pass when the type corrects rows, and retried otherwise.
        const QDateTime newest = t->correctsRows ? m_table.newestEvaluated(type) : QDateTime();
        for (const ReportTable::Waiting &w : m_table.awaitingEvaluation(type)) {
            // Strictly older only: a report with the same availability date as the newest
            // evaluated one still runs. Superseded reports are marked whether or not they have
            // text; others without text are left alone.
            if (newest.isValid() && w.available < newest)
                superseded << w.id;
            else if (w.hasText)
                ids << w.id;
        }
        for (const QString &id : superseded) {
            m_table.markEvaluated(id);
            m_log.writelogentry(QStringLiteral("Report ") + id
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
                                    [this](const QString &line) { m_log.writelogentry(line); });
                // XML reports have no header position and skip the line-by-line reading. The block
                // also ends the first progress display before the evaluation opens its own.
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
                m_log.writelogentry(QStringLiteral("Fehler bei Auswertung Report ") + id + QStringLiteral(" (")
                                    + type + QStringLiteral("): ") + QString::fromUtf8(e.what()));
            }
            if (!evaluated)
                continue;
            // Has its own try because the evaluation is already done. If marking fails, the report
            // stays open and is evaluated again in the next pass, so evaluators have to cope with
            // seeing a report twice.
            try {
                m_table.markEvaluated(id);
            } catch (const std::exception &e) {
                m_log.writelogentry(QStringLiteral("Fehler bei Auswertung Report ") + id + QStringLiteral(" (")
                                    + type + QStringLiteral("): ") + QString::fromUtf8(e.what()));
            }
        }
    }
}
