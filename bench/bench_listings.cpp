// Listings benchmark: a generated full listings report of 100,000 lines x 40 fields evaluated into a fresh
// embedded database twice (all new, then all known), lines per second and peak memory. Floors measured in the
// same run, each case in its own process: time, the same file loaded by one prepared 40-field INSERT per line
// in one transaction into a fresh table (as sqlite3's .import); memory, only reading that report's text from
// apiAmazonReportList. Every row is committed before the report is marked (a second connection counts them).
//   build/bin/bench_listings [lines]
#include "BenchUtil.h"

#include "mws/MwsClient.h"
#include "mws/TGF.h"
#include "pricing/Pricing.h"
#include "reports/FlatFileReader.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/TDM2.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {
QString generate(int lines)
{
    QString out;
    QStringList header(40);
    header[3] = QStringLiteral("Händler-SKU");
    out += header.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    for (int i = 0; i < lines; ++i) {
        QStringList f(40);
        f[0] = QStringLiteral("Kaffeebecher weiß %1, 300 ml, spülmaschinenfest").arg(i);
        f[1] = QStringLiteral("Ein Becher für jeden Tag");
        f[2] = QStringLiteral("OFF%1").arg(i);
        f[3] = QStringLiteral("SKU-%1").arg(i, 7, 10, QLatin1Char('0'));
        f[4] = QStringLiteral("%1,%2").arg(5 + i % 50).arg(i % 100, 2, 10, QLatin1Char('0'));
        f[5] = QString::number(i % 300);
        f[6] = QStringLiteral("05.05.2024 10:20:30 MESZ");
        f[7] = QStringLiteral("http://img/%1.jpg").arg(i % 1000);
        f[8] = QStringLiteral("y");
        f[9] = QStringLiteral("4");
        f[12] = QStringLiteral("11");
        f[16] = QStringLiteral("B0%1").arg(i, 8, 10, QLatin1Char('0'));
        f[19] = QStringLiteral("1");
        f[20] = QStringLiteral("N");
        f[22] = QStringLiteral("40%1").arg(i, 11, 10, QLatin1Char('0'));
        f[24] = QStringLiteral("a");
        f[26] = QStringLiteral("Händler");
        f[39] = QStringLiteral("Standardvorlage");
        out += f.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    }
    return out;
}

QString reportFile(const QString &dir) { return dir + QStringLiteral("/report.txt"); }

QString load(const QString &dir)
{
    QFile f(reportFile(dir));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

int reader(const QString &dir)
{
    // Only reading the report's text from apiAmazonReportList, as the evaluation pass reads it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
    db.setDatabaseName(dir + QStringLiteral("/text.db"));
    db.open();
    BenchUtil::resetPeak();
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT CAST(ReportTEXT AS BLOB) FROM apiAmazonReportList"));
    QByteArray bytes = q.next() ? q.value(0).toByteArray() : QByteArray();
    q.finish();
    const QString text = QString::fromUtf8(bytes);
    bytes.clear();
    std::printf("%lld %ld\n", static_cast<long long>(text.size()), BenchUtil::procStatusKb("VmHWM:"));
    return 0;
}

// The report in a table of its own, for the memory floor.
int textDb(const QString &dir)
{
    const QString text = load(dir);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("text"));
    db.setDatabaseName(dir + QStringLiteral("/text.db"));
    db.open();
    QSqlQuery q(db);
    q.exec(QStringLiteral("CREATE TABLE apiAmazonReportList (ReportTEXT TEXT)"));
    q.prepare(QStringLiteral("INSERT INTO apiAmazonReportList VALUES (?)"));
    q.addBindValue(text);
    q.exec();
    return 0;
}

int floorImport(const QString &dir)
{
    const QString text = load(dir);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
    db.setDatabaseName(dir + QStringLiteral("/floor.db"));
    db.open();
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    QStringList cols;
    for (int i = 0; i < 40; ++i)
        cols << QStringLiteral("c%1 TEXT").arg(i);
    q.exec(QStringLiteral("CREATE TABLE t (") + cols.join(QStringLiteral(", ")) + QLatin1Char(')'));
    QStringList marks;
    for (int i = 0; i < 40; ++i)
        marks << QStringLiteral("?");
    QElapsedTimer t;
    t.start();
    db.transaction();
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO t VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
    FlatFileReader::forEachDataLine(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"), text, [&](const FlatRecord &r) {
        for (int i = 0; i < 40; ++i)
            ins.bindValue(i, r.fields.value(i));
        ins.exec();
    });
    db.commit();
    std::printf("%lld\n", static_cast<long long>(t.elapsed()));
    return 0;
}

int evaluate(const QString &dir)
{
    ManualClock clock(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
    LogBook log(clock, dir + QStringLiteral("/log/"));
    log.setRunPendingEvents(false);
    TDM2 dm(dir + QStringLiteral("/k.key"), &clock);
    TGF tgf(QStringLiteral("Abc!23xyz_45QWE+"), nullptr);
    QDir().mkpath(dir + QStringLiteral("/temp"));
    MwsClient mws(clock, log, dm, tgf, dir + QStringLiteral("/temp/"));
    Reports reports(clock, log, dm, mws, tgf, dir + QStringLiteral("/temp/"));
    Pricing pricing(clock, log, dm, mws);
    pricing.addEvaluators(reports);
    EmbeddedDatabase::prepare(dm.nerio(), dir, QStringLiteral("nerio.db"));
    {
        const QString text = load(dir);
        // The downloaded report, as the download stores it (its statement finalized at once).
        QSqlQuery insert(dm.nerio().database());
        insert.prepare(QStringLiteral("INSERT INTO apiAmazonReportList (ReportID, ReportType, ReportAvailable, ReportGeholt, ReportACK, "
                                      "ReportTEXT) VALUES ('R', '_GET_MERCHANT_LISTINGS_DATA_', '2024-05-05 09:00:00.000', '2024-05-05 09:01:00.000', 0, ?)"));
        insert.addBindValue(text);
        insert.exec();
    }
    // The set-up above held the text several times over: the peak counts from here.
    BenchUtil::resetPeak();
    QElapsedTimer t;
    t.start();
    reports.ReportsAuswerten();
    const qint64 first = t.elapsed();
    QSqlQuery(dm.nerio().database()).exec(QStringLiteral("UPDATE apiAmazonReportList SET ReportACK=0"));
    t.restart();
    reports.ReportsAuswerten();
    const qint64 second = t.elapsed();
    QSqlQuery q;
    // A second connection sees every row committed.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    other.setDatabaseName(dir + QStringLiteral("/nerio.db"));
    other.open();
    q = QSqlQuery(other);
    q.exec(QStringLiteral("SELECT (SELECT count(*) FROM apiAmazonArtikel), (SELECT ReportACK FROM apiAmazonReportList)"));
    q.next();
    std::printf("%lld %lld %ld %d %d\n", static_cast<long long>(first), static_cast<long long>(second),
                BenchUtil::procStatusKb("VmHWM:"), q.value(0).toInt(), q.value(1).toInt());
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--textdb"))
        return textDb(args.value(2));
    if (args.value(1) == QLatin1String("--reader"))
        return reader(args.value(2));
    if (args.value(1) == QLatin1String("--floor"))
        return floorImport(args.value(2));
    if (args.value(1) == QLatin1String("--evaluate"))
        return evaluate(args.value(2));

    const int lines = args.size() > 1 ? args.value(1).toInt() : 100000;
    QTemporaryDir work;
    {
        QFile f(reportFile(work.path()));
        f.open(QIODevice::WriteOnly);
        f.write(generate(lines).toUtf8());
    }
    auto run = [&](const QString &mode) { return BenchUtil::runChild({mode, work.path()}); };
    run(QStringLiteral("--textdb"));
    const QStringList r = run(QStringLiteral("--reader"));
    const QStringList f = run(QStringLiteral("--floor"));
    const QStringList e = run(QStringLiteral("--evaluate"));
    const double floorMs = f.value(0).toDouble(), firstMs = e.value(0).toDouble(), secondMs = e.value(1).toDouble();
    const double readerKb = r.value(1).toDouble(), evalKb = e.value(2).toDouble();
    std::printf("lines %d; floor (prepared 40-field INSERT per line, one transaction): %.0f ms\n", lines, floorMs);
    std::printf("first pass: %.0f ms = %.0f lines/s, ratio %.1f to the floor (goal <= 5); rows %s (second connection), report marked %s\n",
                firstMs, lines / (firstMs / 1000.0), firstMs / floorMs, qPrintable(e.value(3)), qPrintable(e.value(4)));
    std::printf("second pass: %.0f ms = %.0f lines/s, ratio %.1f to the floor (goal <= 5)\n", secondMs, lines / (secondMs / 1000.0),
                secondMs / floorMs);
    std::printf("peak memory: evaluation %.0f KB, reading the text alone %.0f KB, ratio %.2f (goal <= 2)\n", evalKb, readerKb,
                evalKb / readerKb);
    return 0;
}
