// Grid benchmark: ten ticks' worth of report grid work (clean-up, evaluation pass, grid refresh) with one large
// downloaded but unevaluated report in apiAmazonReportList, against the same ticks with an empty table (the
// floor, measured in the same run). Each case runs in a fresh process, so its peak memory is its own.
//   build/bin/bench_grid [megabytes]        (default 300)
#include "BenchUtil.h"

#include "mws/MwsClient.h"
#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "shell/BusyGate.h"
#include "files/TGF.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/TDM2.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Rig
{
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    LogBook log;
    TDM2 dm;
    CoreContext core;
    BusyGate gate;
    std::unique_ptr<Subsystems> parts; // as the program wires them
    Reports &reports = parts->reports;
    explicit Rig(const QString &dir)
        : log(clock, dir + QStringLiteral("/log/")), dm(dir + QStringLiteral("/k.key"), &clock),
          core(clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), dir + QStringLiteral("/temp/")),
          parts(Subsystems::build(core, gate))
    {
        log.setRunPendingEvents(false);
        QDir().mkpath(dir + QStringLiteral("/temp"));
        EmbeddedDatabase::prepare(dm.nerio(), dir, QStringLiteral("nerio.db"));
    }
};

int prepare(const QString &dir, qint64 mb)
{
    Rig r(dir);
    if (mb > 0) {
        // Made by SQLite itself, so no copy of the text passes through this process's heap as a QString.
        QSqlQuery q(r.dm.nerio().database());
        if (!q.exec(QStringLiteral("INSERT INTO apiAmazonReportList (ReportID, ReportType, ReportAvailable, ReportACK, ReportGeholt, "
                                   "ReportTEXT) VALUES ('BIG', '_GET_FLAT_FILE_ORDERS_DATA_', '2024-05-05 09:00:00.000', 0, "
                                   "'2024-05-05 09:01:00.000', replace(hex(zeroblob(%1)), '00', 'ab'))")
                        .arg(mb * 1024 * 1024 / 2)))
            return 2;
    }
    return 0;
}

int measure(const QString &dir)
{
    Rig r(dir);
    // The report waits for its evaluation all ten ticks (as one of a type without an evaluation would): the
    // grid's work is measured, not one evaluation of the report.
    r.reports.removeEvaluators();
    const long before = BenchUtil::procStatusKb("VmHWM:");
    const double cpu0 = cpuSeconds();
    for (int tick = 0; tick < 10; ++tick) {
        r.reports.GetMissingReports();
        r.reports.ClearAmazonReports();
        r.reports.ReportsAuswerten();
        r.reports.refreshReportGrid();
        r.clock.advanceSecs(60);
    }
    std::printf("%ld %ld %.3f\n", before, BenchUtil::procStatusKb("VmHWM:"), cpuSeconds() - cpu0);
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--prepare"))
        return prepare(args.value(2), args.value(3).toLongLong());
    if (args.value(1) == QLatin1String("--measure"))
        return measure(args.value(2));

    const qint64 mb = args.size() > 1 ? args.value(1).toLongLong() : 300;
    const BenchUtil::FloorAndCase r = BenchUtil::runFloorAndCase(QString::number(mb));
    const QStringList &floor = r.floor, &big = r.measured;
    const double floorKb = floor.value(1).toDouble(), bigKb = big.value(1).toDouble();
    const double floorCpu = floor.value(2).toDouble(), bigCpu = big.value(2).toDouble();
    std::printf("ten ticks, empty table (floor): peak %.0f KB, cpu %.3f s\n", floorKb, floorCpu);
    std::printf("ten ticks, one %lld MB report:  peak %.0f KB, cpu %.3f s\n", static_cast<long long>(mb), bigKb, bigCpu);
    std::printf("peak - floor = %.0f KB = %.2f x report size (goal <= 1.5); cpu ratio %.2f (goal <= 2)\n", bigKb - floorKb,
                (bigKb - floorKb) / (mb * 1024.0), bigCpu / qMax(floorCpu, 0.001));
    return 0;
}
