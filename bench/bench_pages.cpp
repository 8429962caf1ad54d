// Report grid benchmark: the median grid refresh (statement, first characters of each text, the window's grid) over
// 100 waiting reports whose texts are 5 MB each, against the same 100 reports with empty texts (the floor,
// measured in the same run). Each case runs in a fresh process, so its peak memory is its own.
//   build/bin/bench_pages [megabytes per report]   (default 5)
#include "BenchUtil.h"
#include "EvaluationBench.h"

#include "reports/Reports.h"
#include "storage/TDM2.h"
#include "ui/RecordGrid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
const QList<RecordGrid::Column> kColumns{{"ReportID", 20},     {"ReportType", 35},   {"ReportAvailable", 18},
                                         {"ReportGeholt", 18}, {"ReportACK", 6},     {"ReportACKDate", 18},
                                         {"ReportSetACK", 18}, {"ReportTEXT", 10},   {"ReportRequestID", 50}};
constexpr int kRefreshes = 200; // the median of many: one refresh takes a few ms on a shared machine

using EvaluationBench::Rig; // the report pass over an embedded database in a folder

int prepare(const QString &dir, qint64 mb)
{
    Rig r(dir);
    QSqlQuery q(r.dm.nerio().database());
    for (int i = 0; i < 100; ++i) {
        // Made by SQLite itself, so no copy of a text passes through this process's heap.
        const QString text = mb > 0 ? QStringLiteral("replace(hex(zeroblob(%1)), '00', 'ab')").arg(mb * 1024 * 1024 / 2)
                                    : QStringLiteral("''");
        if (!q.exec(QStringLiteral("INSERT INTO apiAmazonReportList (ReportID, ReportType, ReportAvailable, ReportACK, "
                                   "ReportGeholt, ReportRequestID, ReportTEXT) VALUES ('R%1', '_GET_ORDERS_DATA_', "
                                   "'2024-05-05 09:%2:00.000', 0, '2024-05-05 09:59:00.000', 'Q%1', %3)")
                        .arg(i)
                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                        .arg(text)))
            return 2;
    }
    return 0;
}

int measure(const QString &dir)
{
    Rig r(dir);
    RecordGrid grid(QStringLiteral("apiAmazonReportList"), kColumns);
    r.reports.refreshReportGrid(); // connection and statement ready, as after the first tick
    BenchUtil::resetPeak();
    const long before = BenchUtil::procStatusKb("VmHWM:");
    QList<double> times;
    QElapsedTimer t;
    for (int i = 0; i < kRefreshes; ++i) {
        t.start();
        r.reports.refreshReportGrid();
        grid.setRows(r.dm.dataset(QStringLiteral("queryReports")).rows());
        times << t.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    const double ms = times.at(times.size() / 2);
    std::printf("%ld %ld %.3f %d\n", before, BenchUtil::procStatusKb("VmHWM:"), ms, grid.rowCount());
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--prepare"))
        return prepare(args.value(2), args.value(3).toLongLong());
    if (args.value(1) == QLatin1String("--measure"))
        return measure(args.value(2));

    const qint64 mb = args.size() > 1 ? args.value(1).toLongLong() : 5;
    const BenchUtil::FloorAndCase r = BenchUtil::runFloorAndCase(QString::number(mb));
    const QStringList &floor = r.floor, &big = r.measured;
    const double floorKb = floor.value(1).toDouble(), bigKb = big.value(1).toDouble();
    const double floorMs = floor.value(2).toDouble(), bigMs = big.value(2).toDouble();
    std::printf("grid refresh, 100 reports with empty texts (floor): %.2f ms, peak %.0f KB, %s rows\n", floorMs, floorKb,
                qPrintable(floor.value(3)));
    std::printf("grid refresh, 100 reports of %lld MB each:           %.2f ms, peak %.0f KB, %s rows\n",
                static_cast<long long>(mb), bigMs, bigKb, qPrintable(big.value(3)));
    std::printf("time ratio %.2f, peak memory ratio %.2f (goal <= 1.5 each)\n", bigMs / qMax(floorMs, 0.001),
                bigKb / qMax(floorKb, 1.0));
    return 0;
}
