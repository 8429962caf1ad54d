/*
 * Keeps the downloaded reports in apiAmazonReportList and moves each row through its states by two
 * columns. add() makes a row with ReportACK 0 and no ReportGeholt, storeText() or skip() fills
 * ReportGeholt, and markEvaluated() sets ReportACK to 1. The awaiting... methods select on exactly
 * these columns, so a change to one side must be matched on the other. SQL Server and SQLite
 * differ in some statements and in how a long text is read back.
 */
#include "reports/ReportTable.h"

#include "shell/Clock.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/Query.h"
#include "storage/TDM2.h"

namespace {
using Sql = SqlPair;
const Sql kFindReport{QStringLiteral("SELECT ReportID FROM apiAmazonReportList WHERE ReportID=:PReportID"), {}};
// Age is the only condition, so a row goes after 30 days even if it was never downloaded or
// evaluated.
const Sql kDeleteOld{QStringLiteral("delete from apiAmazonReportList where ReportAvailable<GETDATE()-30"),
                     QStringLiteral("delete from apiAmazonReportList where ReportAvailable<"
                                    "strftime('%Y-%m-%d %H:%M:%f', :PServerNow, '-30 days')")};
const Sql kDeleteFeedSummary{QStringLiteral("delete from apiAmazonReportList WHERE ReportType='FeedSummaryReport'"), {}};
const Sql kRecordedOfType{QStringLiteral("SELECT ReportID FROM apiAmazonReportList WHERE ReportType=:PType AND "
                                         "ReportGeholt IS NULL ORDER BY ReportAvailable DESC"),
                          {}};
// Takes a report out of the download queue without fetching it. ReportACK is left alone, so a row
// still at 0 is then listed by awaitingEvaluation(), with hasText false if it holds no text.
const Sql kSkip{QStringLiteral("UPDATE apiAmazonReportList SET ReportGeholt=ReportAvailable WHERE ReportID=:PReportID"), {}};
// %1 is the row limit, put in as text by arg(): SQL Server wants it after SELECT, SQLite at the
// end. The newest reports come first.
const Sql kRecorded{QStringLiteral("SELECT TOP %1 ReportID, ReportType FROM apiAmazonReportList WHERE ReportGeholt IS NULL AND ReportID<>'' "
                                   "ORDER BY ReportAvailable DESC"),
                    QStringLiteral("SELECT ReportID, ReportType FROM apiAmazonReportList WHERE ReportGeholt IS NULL AND ReportID<>'' "
                                   "ORDER BY ReportAvailable DESC LIMIT %1")};
// A report's text is read in slices on SQL Server (FreeTDS would hold a whole value in memory beside ours);
// SQLite's is read through its incremental I/O by the row's id.
const Sql kTextSize{QStringLiteral("SELECT DATALENGTH(ReportTEXT)/2 AS Units FROM apiAmazonReportList WHERE ReportID=:PReportID"),
                    QStringLiteral("SELECT rowid AS TextRow FROM apiAmazonReportList WHERE ReportID=:PReportID")};
// The placeholders are start position, length and report id, in that order; SUBSTRING counts from
// 1.
const QString kTextSlice = QStringLiteral("SELECT SUBSTRING(ReportTEXT, ?, ?) AS Teil FROM apiAmazonReportList WHERE ReportID=?");
constexpr qint64 kSliceChars = 1000000;
// Oldest first, the reverse of the download queries, so a caller working down the list reaches the
// newest report last.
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
const QString kTable = QStringLiteral("apiAmazonReportList");
} // namespace

QList<SqlPair> ReportTable::sqlCatalogue()
{
    // Holds each statement defined above, so a new one belongs here too. kRecorded gets a sample
    // limit of 2, because with %1 left in it is not valid SQL.
    return {kFindReport, kDeleteOld, kDeleteFeedSummary, kRecordedOfType, kSkip, kRecorded.arg(2), kTextSize,
            {kTextSlice, {}}, kToEvaluate, kNewestEvaluated};
}

int ReportTable::rowsWithId(const QString &reportId)
{
    const QList<QSqlRecord> rows = Query(m_dm, kFindReport).bind(QStringLiteral("PReportID"), reportId).rows();
    // The answer is 0 for none, 1 for a single row and 2 for any number of duplicates; five rows
    // also give 2.
    return qMin(2, int(rows.size()));
}

void ReportTable::add(const QString &reportId, const QString &type, const QDateTime &available)
{
    m_dm.appendRow(kTable, {{QStringLiteral("ReportID"), reportId},
                            {QStringLiteral("ReportType"), type},
                            {QStringLiteral("ReportAvailable"), available},
                            {QStringLiteral("ReportACK"), 0}});
}

void ReportTable::storeText(const QString &reportId, const std::function<TextSource()> &source, qint64 utf8Bytes)
{
    // source makes a TextSource on demand instead of being one, as such a source can be read
    // through only once. ReportGeholt goes along with the text, which takes the row out of the
    // download queue.
    m_dm.storeText(kTable, QStringLiteral("ReportID"), reportId, QStringLiteral("ReportTEXT"), source, utf8Bytes,
                   {{QStringLiteral("ReportGeholt"), m_clock.now()}});
}

std::optional<ReportText> ReportTable::storedText(const QString &reportId)
{
    const std::optional<QSqlRecord> found = Query(m_dm, kTextSize).bind(QStringLiteral("PReportID"), reportId).first();
    // A missing row and an empty text both come back as nullopt, so callers cannot tell them
    // apart.
    if (!found)
        return std::nullopt;
    if (m_dm.dialect().isSqlite()) {
        const qint64 row = found->value(QStringLiteral("TextRow")).toLongLong();
        const qint64 bytes = EmbeddedDatabase::byteSize(m_dm.nerio().database(), "apiAmazonReportList", "ReportTEXT", row);
        if (bytes <= 0)
            return std::nullopt;
        // Only the row id is captured, not the text. Reading happens when the ReportText is
        // consumed, so this table object and the row must still exist then. The size is in bytes
        // here, but in UTF-16 units in the SQL Server branch below.
        return ReportText(bytes, [this, row](const ReportText::Sink &sink) {
            EmbeddedDatabase::readText(m_dm.nerio().database(), "apiAmazonReportList", "ReportTEXT", row, sink);
        });
    }
    const qint64 units = found->value(QStringLiteral("Units")).toLongLong();
    // DATALENGTH gives bytes and the query halves them, so 3,000 stored bytes are 1,500 units. A
    // NULL text reads as 0 and ends here.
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
            // An empty slice is the only way out of the loop. A text of 2,500,000 units is read
            // from 1, 1,000,001 and 2,000,001; the fourth query, from 3,000,001, finds nothing and
            // ends it.
            if (piece.isEmpty())
                return;
            sink(piece);
        }
    });
}

QList<ReportTable::Recorded> ReportTable::awaitingDownload(int count)
{
    QList<Recorded> out;
    for (const QSqlRecord &r : Query(m_dm, kRecorded.arg(count)).rows())
        out.append({r.value(QStringLiteral("ReportID")).toString(), r.value(QStringLiteral("ReportType")).toString()});
    return out;
}

QStringList ReportTable::awaitingDownloadOfType(const QString &type)
{
    QStringList ids;
    for (const QSqlRecord &r : Query(m_dm, kRecordedOfType).bind(QStringLiteral("PType"), type).rows())
        ids << r.value(QStringLiteral("ReportID")).toString();
    return ids;
}

void ReportTable::skip(const QString &reportId)
{
    Query(m_dm, kSkip).bind(QStringLiteral("PReportID"), reportId).exec();
}

void ReportTable::removeOld()
{
    // Two separate deletions: rows past the age limit of any type, then the FeedSummaryReport rows
    // whatever their age.
    Query(m_dm, kDeleteOld).exec();
    Query(m_dm, kDeleteFeedSummary).exec();
}

QList<ReportTable::Waiting> ReportTable::awaitingEvaluation(const QString &type)
{
    QList<Waiting> out;
    for (const QSqlRecord &r : Query(m_dm, kToEvaluate).bind(QStringLiteral("PType"), type).rows())
        out.append({r.value(QStringLiteral("ReportID")).toString(),
                    SqlDialect::parseDateTime(r.value(QStringLiteral("ReportAvailable"))),
                    r.value(QStringLiteral("HatText")).toInt() != 0});
    return out;
}

QDateTime ReportTable::newestEvaluated(const QString &type)
{
    const std::optional<QSqlRecord> r = Query(m_dm, kNewestEvaluated).bind(QStringLiteral("PType"), type).first();
    // MAX returns a row even when no report of the type has been evaluated, with NULL as its
    // value, so the empty QDateTime() on the right does not stand for that case.
    return r ? SqlDialect::parseDateTime(r->value(QStringLiteral("Neuester"))) : QDateTime();
}

void ReportTable::markEvaluated(const QString &reportId)
{
    // finalized at once: the row holds a text of up to hundreds of MB
    m_dm.updateRow(kTable, QStringLiteral("ReportID"), reportId,
                   {{QStringLiteral("ReportACK"), 1}, {QStringLiteral("ReportACKDate"), m_clock.now()}}, false);
}

void ReportTable::refreshGrid()
{
    Dataset &grid = m_dm.dataset(QStringLiteral("queryReports"));
    // The rows must be loaded first, as the loop below fills values into them by index.
    grid.load();
    if (m_dm.dialect().isSqlite()) {
        const QSqlDatabase db = m_dm.nerio().database();
        // On SQLite the text column is filled separately with just the start of each report, found
        // through the row id that the grid's query supplies as GridRowId. Showing the list
        // therefore does not pull whole reports into memory.
        for (int i = 0; i < grid.rows().size(); ++i)
            grid.setLoadedValue(i, QStringLiteral("ReportTEXT"),
                                EmbeddedDatabase::textPrefix(db, "apiAmazonReportList", "ReportTEXT",
                                                             grid.rows().at(i).value(QStringLiteral("GridRowId")).toLongLong(), 100));
    }
}
