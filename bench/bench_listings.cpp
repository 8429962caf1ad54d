// Listings benchmark: a generated full listings report of 100,000 lines x 40 fields evaluated into a fresh
// embedded database twice (all new, then all known), lines per second and peak memory. Floors measured in the
// same run, each case in its own process: time, the same file loaded by one prepared 40-field INSERT per line
// in one transaction into a fresh table (as sqlite3's .import); memory, only reading that report's text from
// apiAmazonReportList. Every row is committed before the report is marked (a second connection counts them).
//   build/bin/bench_listings [lines]
#include "BenchUtil.h"
#include "EvaluationBench.h"

#include "mws/MwsClient.h"
#include "files/TGF.h"
#include "pricing/Pricing.h"
#include "formats/FlatFileReader.h"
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
    const QString text = EvaluationBench::loadReport(dir);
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
    std::printf("%lld\n", static_cast<long long>(EvaluationBench::floorImport(dir, QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"), 40, {})));
    return 0;
}

int evaluate(const QString &dir)
{
    EvaluationBench::Rig rig(dir);
    rig.storeReport(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_"), EvaluationBench::loadReport(dir));
    const auto [first, second] = rig.twoPasses();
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
    EvaluationBench::saveReport(work.path(), generate(lines));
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
