// Soak benchmark: seven simulated days of scheduler ticks (one per simulated minute) against the MWS
// sandbox, the suite stand-in (orders, delivery notes, invoices with PDFs) and an embedded Nerio database:
// every step and pass runs live (reports, orders, shipping and invoice feeds, results, prices). Reports peak memory, memory growth per simulated day (after the
// first simulated hour) and wall time per simulated day.
//   build/bin/bench_soak [days]
#include "BenchUtil.h"
#include "ProgramFixture.h"
#include "SandboxProcess.h"

#include "SuiteSimulator.h"

#include <QGuiApplication>
#include <QElapsedTimer>

#include <sqlite3.h>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the suite stand-in draws its invoice PDFs
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int days = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    QTemporaryDir work;

    const QString scenario = QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo");
    SandboxProcess sandbox(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), scenario, work.path() + QStringLiteral("/received"));
    if (!sandbox.started()) {
        std::fprintf(stderr, "sandbox did not start\n");
        return 1;
    }

    // An embedded Nerio database with the scenario's own seller, so every request is one it accepts.
    ProgramFixture::Options options;
    options.start = QDateTime(QDate::currentDate(), QTime(0, 10));
    options.mwsEndpoint = sandbox.endpoint();
    options.mwsCaFile = sandbox.caFile();
    const SandboxProcess::Seller &seller = sandbox.seller();
    options.credentials = ProgramFixture::Options::Credentials{seller.merchantId, seller.marketplaceId, seller.accessKeyId,
                                                               seller.secretAccessKey};
    ProgramFixture program(options);
    ManualClock &clock = program.clock;
    ProgramShell &shell = *program.shell;
    program.start(); // ticks are driven by the simulated clock below
    QSqlDatabase suiteDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("suite"));
    suiteDb.setDatabaseName(program.databaseFile());
    suiteDb.open();
    SuiteSimulator suite(suiteDb, program.home() + QStringLiteral("/BelegePDF/"), {});

    // SQLite's own heap (page caches of both connections, up to their default caps) apart from the rest.
    auto sqliteKb = [] { return long(sqlite3_memory_used() / 1024); };
    std::printf("%-5s %12s %12s %12s %12s %14s\n", "day", "ticks", "rss_kb", "hwm_kb", "sqlite_kb", "wall_ms/day");
    QElapsedTimer wall;
    long rssAfterFirstHour = -1;
    long rssDayEnd = 0;
    long rssFirstDayEnd = 0;
    long sqliteDayEnd = 0;
    long sqliteFirstDayEnd = 0;
    int ticks = 0;
    QList<double> otherByDay; // RSS outside SQLite's heap at each day's end
    for (int day = 1; day <= days; ++day) {
        wall.restart();
        for (int minute = 0; minute < 24 * 60; ++minute) {
            if (minute % 5 == 0) { // the sandbox accepts time stamps within 15 minutes of its clock
                const QDateTime local = clock.now();
                sandbox.setTime(QDateTime(local.date(), local.time(), Qt::UTC));
            }
            shell.scheduler().Timer2Timer();
            program.log->clear(); // the fixture's copy of the log lines is the test's, not the program's memory
            try {
                suite.step(clock.now());
            } catch (const std::exception &) {
            }
            clock.advanceSecs(60);
            ++ticks;
            if (day == 1 && minute == 60)
                rssAfterFirstHour = BenchUtil::procStatusKb("VmRSS:");
        }
        rssDayEnd = BenchUtil::procStatusKb("VmRSS:");
        sqliteDayEnd = sqliteKb();
        otherByDay << double(rssDayEnd - sqliteDayEnd);
        if (day == 1) {
            rssFirstDayEnd = rssDayEnd;
            sqliteFirstDayEnd = sqliteDayEnd;
        }
        std::printf("%-5d %12d %12ld %12ld %12ld %14lld\n", day, ticks, rssDayEnd, BenchUtil::procStatusKb("VmHWM:"),
                    sqliteDayEnd, static_cast<long long>(wall.elapsed()));
    }
    // Growth after the first hour includes the database page cache filling up (bounded by SQLite's
    // cache_size); the growth after day 1 shows whether anything else keeps growing.
    const double growthPerDay = days > 0 ? double(rssDayEnd - rssAfterFirstHour) / days : 0;
    const double laterGrowth = days > 1 ? double(rssDayEnd - rssFirstDayEnd) / (days - 1) : 0;
    const double laterOther = days > 1 ? double((rssDayEnd - sqliteDayEnd) - (rssFirstDayEnd - sqliteFirstDayEnd)) / (days - 1) : 0;
    std::printf("peak_kb=%ld rss_after_first_hour_kb=%ld growth_kb_per_day=%.1f growth_after_day1_kb_per_day=%.1f\n",
                BenchUtil::procStatusKb("VmHWM:"), rssAfterFirstHour, growthPerDay, laterGrowth);
    std::printf("sqlite_heap_after_day1_kb_per_day=%.1f other_growth_after_day1_kb_per_day=%.1f (first and last day only)\n",
                days > 1 ? double(sqliteDayEnd - sqliteFirstDayEnd) / (days - 1) : 0.0, laterOther);
    // The day-end readings swing by hundreds of KB: the verdict is the least-squares slope over every day after the
    // first, not the difference of two readings.
    const qsizetype n = otherByDay.size() - 1;
    if (n >= 3) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (qsizetype i = 1; i <= n; ++i) {
            const double x = double(i), y = otherByDay.at(i);
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        std::printf("other_growth_slope_kb_per_day=%.1f over days 2..%lld (least squares; goal <= 50)\n", slope,
                    static_cast<long long>(n + 1));
    } else {
        std::printf("other_growth_slope_kb_per_day: not measured (needs at least 4 days)\n");
    }

    // Requests the sandbox refused: none is expected (no fault is injected here).
    int refused = 0;
    for (const QByteArray &line : sandbox.control(QStringLiteral("requests")).split('\n'))
        if (line.contains("\"error\":\"") && !line.contains("\"error\":\"\"") && ++refused <= 5)
            std::printf("refused: %s\n", line.constData());
    QSqlQuery done(program.dm->nerio().database());
    done.exec(QStringLiteral("SELECT count(*), sum(ShipmentSended IS NOT NULL), sum(RechnungGesendet IS NOT NULL), "
                             "sum(RechnungFeedResult IS NOT NULL) FROM ImportAmazon"));
    done.next();
    std::printf("order_items=%d confirmed=%d invoices_sent=%d results=%d\n", done.value(0).toInt(), done.value(1).toInt(),
                done.value(2).toInt(), done.value(3).toInt());
    std::printf("requests_refused=%d\n", refused);
    sandbox.terminate();
    return 0;
}
