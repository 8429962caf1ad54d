/*
 * Times the evaluation of one report in two ways: as bare SQLite inserts for the floor, and as the
 * program's own report pass inside a Rig. The report travels as a text file in a folder, so one
 * process can write it and others can measure it. A Rig has to be given its report with
 * storeReport before twoPasses, because both passes work on that stored row.
 */
#include "EvaluationBench.h"
#include "reports/ReportTypes.h"

#include "BenchUtil.h"

#include "formats/FlatFileReader.h"
#include "storage/EmbeddedDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace EvaluationBench {

QString reportFile(const QString &dir)
{
    return dir + QStringLiteral("/report.txt");
}

QString loadReport(const QString &dir)
{
    QFile f(reportFile(dir));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

void saveReport(const QString &dir, const QString &text)
{
    QFile f(reportFile(dir));
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
}

// The caller's clock covers less than the whole call: reading the file, creating the table and
// building the empty indexes come before the timer. Parsing, binding, index upkeep and the commit
// are inside it.
qint64 floorImport(const QString &dir, const QString &reportType, int fields, const QList<int> &indexedFields)
{
    const QString text = loadReport(dir);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
    db.setDatabaseName(dir + QStringLiteral("/floor.db"));
    db.open();
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    QStringList cols, marks;
    for (int i = 0; i < fields; ++i) {
        cols << QStringLiteral("c%1 TEXT").arg(i);
        marks << QStringLiteral("?");
    }
    q.exec(QStringLiteral("CREATE TABLE t (") + cols.join(QStringLiteral(", ")) + QLatin1Char(')'));
    for (int i : indexedFields)
        q.exec(QStringLiteral("CREATE INDEX t%1 ON t (c%1)").arg(i));
    QElapsedTimer t;
    t.start();
    db.transaction();
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO t VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
    FlatFileReader::forEachDataLine(ReportTypes::header(reportType), text, [&](const FlatRecord &r) {
        // A line with fewer fields than columns still binds every placeholder, since value(i)
        // gives an empty string past the end.
        for (int i = 0; i < fields; ++i)
            ins.bindValue(i, r.fields.value(i));
        ins.exec();
    });
    db.commit();
    return t.elapsed();
}

// Members are built in the order of their declaration, which the wiring relies on: the log and dm
// take the clock, core takes all three, and parts needs core and gate.
Rig::Rig(const QString &dir)
    : log(clock, dir + QStringLiteral("/log/")), dm(dir + QStringLiteral("/k.key"), &clock),
      core(clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), dir + QStringLiteral("/temp/")), parts(Subsystems::build(core, gate))
{
    log.setRunPendingEvents(false);
    QDir().mkpath(dir + QStringLiteral("/temp"));
    EmbeddedDatabase::prepare(dm.nerio(), dir, QStringLiteral("nerio.db"));
}

void Rig::storeReport(const QString &reportType, const QString &text)
{
    // As the download stores it: its statement finalized at once.
    QSqlQuery insert(dm.nerio().database());
    insert.prepare(QStringLiteral("INSERT INTO apiAmazonReportList (ReportID, ReportType, ReportAvailable, ReportGeholt, ReportACK, "
                                  "ReportTEXT) VALUES ('R', ?, '2024-05-05 09:00:00.000', '2024-05-05 09:01:00.000', 0, ?)"));
    insert.addBindValue(reportType);
    insert.addBindValue(text);
    insert.exec();
}

std::pair<qint64, qint64> Rig::twoPasses()
{
    BenchUtil::resetPeak(); // the set-up held the text several times over
    QElapsedTimer t;
    t.start();
    reports.ReportsAuswerten();
    const qint64 first = t.elapsed();
    // Puts back the 0 that storeReport wrote, so the second pass takes the same report while the
    // rows of the first are already there. It runs between the two timings and counts in neither.
    QSqlQuery(dm.nerio().database()).exec(QStringLiteral("UPDATE apiAmazonReportList SET ReportACK=0"));
    t.restart();
    reports.ReportsAuswerten();
    return {first, t.elapsed()};
}

} // namespace EvaluationBench
