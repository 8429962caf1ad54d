// FBA shipments benchmark: a generated report of 100,000 lines evaluated into a fresh embedded database,
// first pass (every line and item new) and second pass (all known), lines per second and peak memory.
// Floors measured in the same run, each case in its own process: time, the same lines loaded by one prepared
// INSERT per line in one transaction into an indexed table (what sqlite3's .import does); memory, only reading
// the report with the flat-file reader.
//   build/bin/bench_fba [lines]
#include "BenchUtil.h"
#include "reports/ReportTypes.h"
#include "EvaluationBench.h"

#include "mws/MwsClient.h"
#include "files/TGF.h"
#include "orders/Orders.h"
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
// Writes lines of 48 columns in which only the first header has a name; the values are placed by
// position, and the positions not set stay empty. Each line is its own parcel, with its own
// shipment and tracking numbers, while the order and item numbers repeat.
QString generate(int lines)
{
    QString out;
    QStringList header(48);
    header[0] = QStringLiteral("amazon-order-id");
    out += header.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    for (int i = 0; i < lines; ++i) {
        QStringList f(48);
        const int item = i / 2; // most items come in two parcels
        f[0] = QStringLiteral("302-%1-%2").arg(item / 3, 7, 10, QLatin1Char('0')).arg(item % 3);
        f[2] = QStringLiteral("SHIP%1").arg(i);
        f[3] = QStringLiteral("D%1").arg(i, 9, 10, QLatin1Char('0'));
        // The sum needs 64 bits, hence the LL. Both parcels of an item carry the same number here,
        // which makes the second line meet an item that is already known.
        f[4] = QStringLiteral("%1").arg(10000000000LL + item);
        f[6] = QStringLiteral("2024-05-03T10:00:00+00:00");
        f[7] = QStringLiteral("2024-05-03T11:00:00+00:00");
        f[10] = QStringLiteral("kunde%1@marketplace.amazon.de").arg(item);
        f[11] = QStringLiteral("Jörg Müller");
        f[13] = QStringLiteral("SKU-%1").arg(i % 500);
        f[14] = QStringLiteral("Kaffeebecher weiß, 300 ml");
        f[15] = QStringLiteral("1");
        f[16] = QStringLiteral("EUR");
        f[17] = QStringLiteral("19.99");
        f[18] = QStringLiteral("3.19");
        // A decimal comma among amounts with a point, so both notations are in every line.
        f[19] = QStringLiteral("4,90");
        f[20] = QStringLiteral("0.78");
        f[24] = QStringLiteral("Jörg Müller");
        f[25] = QStringLiteral("Hauptstraße 1");
        f[28] = QStringLiteral("Köln");
        f[30] = QStringLiteral("50667");
        f[31] = QStringLiteral("DE");
        f[41] = QStringLiteral("0.00");
        f[42] = QStringLiteral("DHL");
        f[43] = QStringLiteral("0034043416109%1").arg(i, 7, 10, QLatin1Char('0'));
        f[46] = QStringLiteral("AFN");
        out += f.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    }
    return out;
}

// The memory floor: the whole text is held while the records are counted, and nothing is stored.
// The peak is that of the entire process, loading included, because it is not reset here.
int reader(const QString &dir)
{
    const QString text = EvaluationBench::loadReport(dir);
    qint64 records = 0;
    FlatFileReader::forEachDataLine(ReportTypes::header(QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_")), text,
                                    [&records](const FlatRecord &) { ++records; });
    std::printf("%lld %ld\n", static_cast<long long>(records), BenchUtil::procStatusKb("VmHWM:"));
    return 0;
}

// Indexes the columns 3 and 4 of generate: the first is different on every line, the second
// repeats for each pair of parcels.
int floorImport(const QString &dir)
{
    std::printf("%lld\n", static_cast<long long>(EvaluationBench::floorImport(dir, QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_"), 48, {3, 4})));
    return 0;
}

// Prints five words that main picks by position: both times in milliseconds, the peak in kB, then
// the rows in the two tables. A change of their order has to be made in both places.
int evaluate(const QString &dir)
{
    EvaluationBench::Rig rig(dir);
    // The loaded text is a temporary that ends with this statement, so the evaluation is not
    // charged for this copy of it.
    rig.storeReport(QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_"), EvaluationBench::loadReport(dir));
    const auto [first, second] = rig.twoPasses();
    QSqlQuery q(rig.dm.nerio().database());
    q.exec(QStringLiteral("SELECT (SELECT count(*) FROM ImportAmazon), (SELECT count(*) FROM apiAmazonTempFBA)"));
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
    // The child modes are tested before the first argument is read as a number, because the parent
    // starts this same program with a mode and the folder.
    if (args.value(1) == QLatin1String("--reader"))
        return reader(args.value(2));
    if (args.value(1) == QLatin1String("--floor"))
        return floorImport(args.value(2));
    if (args.value(1) == QLatin1String("--evaluate"))
        return evaluate(args.value(2));

    const int lines = args.size() > 1 ? args.value(1).toInt() : 100000;
    QTemporaryDir work;
    EvaluationBench::saveReport(work.path(), generate(lines));
    // Each call waits for its child to end, so the three measurements run one after another and do
    // not compete for the processor or the disk.
    auto run = [&](const QString &mode) { return BenchUtil::runChild({mode, work.path()}); };
    const QStringList r = run(QStringLiteral("--reader"));
    const QStringList f = run(QStringLiteral("--floor"));
    const QStringList e = run(QStringLiteral("--evaluate"));
    // The words are read by position; one that was not printed counts as 0.
    const double floorMs = f.value(0).toDouble(), firstMs = e.value(0).toDouble(), secondMs = e.value(1).toDouble();
    const double readerKb = r.value(1).toDouble(), evalKb = e.value(2).toDouble();
    std::printf("lines %d; floor (prepared INSERT per line, one transaction, indexed): %.0f ms\n", lines, floorMs);
    // With 100,000 lines in 4,000 ms this prints 25,000 lines/s.
    std::printf("first pass: %.0f ms = %.0f lines/s, ratio %.1f to the floor (goal <= 5); rows %s, shipment lines %s\n",
                firstMs, lines / (firstMs / 1000.0), firstMs / floorMs, qPrintable(e.value(3)), qPrintable(e.value(4)));
    std::printf("second pass: %.0f ms = %.0f lines/s, %.2f of the first (goal < 0.5)\n", secondMs, lines / (secondMs / 1000.0),
                secondMs / firstMs);
    // Both peaks come from processes that held the same report, so the ratio shows what the
    // evaluation needs beyond reading it.
    std::printf("peak memory: evaluation %.0f KB, reader alone %.0f KB, ratio %.2f (goal <= 1.5)\n", evalKb, readerKb,
                evalKb / readerKb);
    return 0;
}
