// Report memory benchmark: a generated full listings report (300 MB by default) downloaded from the sandbox
// (its own process) and stored in an embedded database, then read and evaluated by the report pass. Prints
// the peak memory of the download and storing, of the evaluation, and the floor: the same program set up and
// idle. Each in its own process. Goal: peak - floor <= 1.5 x the report's size in bytes.
// With --sqlserver the report is stored through FreeTDS into the TDS stand-in (in the measured process: its
// reading of one piece at a time counts too, for floor and case alike); the evaluation is measured on the
// embedded database only.
//   build/bin/bench_report_memory [MB] [--sqlserver]
#include "BenchUtil.h"
#include "SandboxProcess.h"
#include "TdsStandIn.h"

#include "mws/MwsClient.h"
#include "program/CoreContext.h"
#include "program/Subsystems.h"
#include "shell/BusyGate.h"
#include "files/TGF.h"
#include "pricing/Pricing.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/TDM2.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {
// Both constants tie the pieces together: the sandbox's scenario, the row put in the database, the
// scripted SQL Server answer and the child's download call all have to name the same report.
const QString kType = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_");
const QString kId = QStringLiteral("50000000001");

// The scenario: the seller and one full listings report of about mb MB (windows-1252, as amazon.de sends it).
qint64 writeScenario(const QString &dir, int mb)
{
    // Creates the scenario folder as well as r, which must exist first because QFile creates no
    // folders. The path r/listings.txt is given in reports.json relative to the scenario folder.
    QDir().mkpath(dir + QStringLiteral("/r"));
    QFile seller(dir + QStringLiteral("/seller.json"));
    seller.open(QIODevice::WriteOnly);
    // The same four values go into apiAmazonSettings in Rig, so the client and the sandbox agree
    // on the seller. Change them in all three places together.
    seller.write(R"({"merchantId":"A2SELLER","marketplaceId":"A1PA6795UKMFR9","accessKeyId":"AKIATEST","secretAccessKey":"geheim/+="})");
    const QJsonObject report{{"ReportId", kId}, {"ReportType", kType}, {"AvailableDate", "2024-05-05T08:00:00+00:00"},
                             {"Acknowledged", false}, {"file", "r/listings.txt"}};
    QFile list(dir + QStringLiteral("/reports.json"));
    list.open(QIODevice::WriteOnly);
    list.write(QJsonDocument(QJsonObject{{"reports", QJsonArray{report}}}).toJson());
    QFile out(dir + QStringLiteral("/r/listings.txt"));
    out.open(QIODevice::WriteOnly);
    // Only index 3 has a name. The other 39 names stay empty, but the header still has its 39 TABs
    // and so as many fields as each data line.
    QStringList header(40);
    header[3] = QStringLiteral("Händler-SKU");
    out.write(header.join(QLatin1Char('\t')).toLatin1() + "\r\n");
    // Decimal megabytes: 300 gives 300,000,000 bytes, matching the division by 1e6 in the printed
    // lines.
    const qint64 target = qint64(mb) * 1000 * 1000;
    // The size is tested before each line, so the file ends with a whole line and passes the
    // target by less than one line. The counter also makes every SKU different, so no line repeats
    // an earlier listing.
    for (int i = 0; out.size() < target; ++i) {
        QStringList f(40);
        f[0] = QStringLiteral("Kaffeebecher weiß %1, 300 ml, spülmaschinenfest – Geschenk für Groß und Klein").arg(i);
        f[1] = QStringLiteral("Ein Becher für jeden Tag, aus Porzellan, 10 cm hoch, mit Henkel");
        f[2] = QStringLiteral("OFF%1").arg(i);
        f[3] = QStringLiteral("SKU-%1").arg(i, 8, 10, QLatin1Char('0'));
        // A price with a decimal comma and two padded digits: i = 57 gives 5 + 7 and 57, so
        // "12,57", and i = 7 gives "12,07". The values run from 5,00 to 54,99 and repeat every 100
        // lines.
        f[4] = QStringLiteral("%1,%2").arg(5 + i % 50).arg(i % 100, 2, 10, QLatin1Char('0'));
        f[5] = QString::number(i % 300);
        f[6] = QStringLiteral("05.05.2024 10:20:30 MESZ");
        f[7] = QStringLiteral("http://img/%1.jpg").arg(i % 1000);
        f[8] = QStringLiteral("y");
        f[12] = QStringLiteral("11");
        f[16] = QStringLiteral("B0%1").arg(i, 8, 10, QLatin1Char('0'));
        f[22] = QStringLiteral("40%1").arg(i, 11, 10, QLatin1Char('0'));
        f[26] = QStringLiteral("Händler");
        // One byte per character in the file, while a QString of the same text takes two. A single
        // whole copy as a QString would therefore already cost about 2 x the report's size, above
        // the goal of 1.5.
        out.write(f.join(QLatin1Char('\t')).toLatin1() + "\r\n");
    }
    // The size really written, not the target, because the caller divides the memory by it.
    return out.size();
}

// The program's parts for reports and listings on an embedded database, pointed at the sandbox.
struct Rig
{
    std::unique_ptr<TdsStandIn> server; // SQL Server's stand-in, or none for the embedded database
    // Local time. The parent gives the sandbox the same moment in UTC, so change both together.
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    LogBook log;
    TDM2 dm;
    CoreContext core;
    BusyGate gate;
    std::unique_ptr<Subsystems> parts; // as the program wires them
    // These two references are bound while the members are built, so they must stay below core and
    // parts; moved above them, they would reach into objects that do not exist yet.
    MwsClient &mws = core.mws;
    Reports &reports = parts->reports;

    Rig(const QString &dir, const QString &endpoint, const QString &ca, bool sqlServer)
        : server(sqlServer ? std::make_unique<TdsStandIn>() : nullptr), log(clock, dir + QStringLiteral("/log/")),
          dm(dir + QStringLiteral("/k.key"), &clock),
          core(clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), dir + QStringLiteral("/temp/")),
          parts(Subsystems::build(core, gate))
    {
        log.setRunPendingEvents(false);
        QDir().mkpath(dir + QStringLiteral("/temp"));
        QDir().mkpath(dir + QStringLiteral("/log"));
        mws.setEndpoint(endpoint);
        mws.setCaCertificates(ca);
        if (server) {
            server->setKeepLongValues(false);
            // Answers are chosen by a part of the statement's text and must be scripted before the
            // secrets are loaded. The values in the row follow the order of the columns.
            TdsStandIn::Answer settings;
            settings.columns = {{QStringLiteral("merchantID"), TdsStandIn::Type::NVarChar}, {QStringLiteral("marketplaceID"), TdsStandIn::Type::NVarChar},
                                {QStringLiteral("accessKeyID"), TdsStandIn::Type::NVarChar}, {QStringLiteral("secretAccessKey"), TdsStandIn::Type::NVarChar}};
            settings.rows = {{QStringLiteral("A2SELLER"), QStringLiteral("A1PA6795UKMFR9"), QStringLiteral("AKIATEST"), QStringLiteral("geheim/+=")}};
            server->script(QStringLiteral("FROM apiAmazonSettings"), settings);
            // Makes the lookup by ReportID find the report's row, as the appended row does in the
            // embedded database.
            TdsStandIn::Answer report;
            report.columns = {{QStringLiteral("ReportID"), TdsStandIn::Type::NVarChar}};
            report.rows = {{kId}};
            server->script(QStringLiteral("SELECT ReportID FROM apiAmazonReportList WHERE ReportID"), report);
            dm.nerio().configure({server->server(), QStringLiteral("nerio"), QStringLiteral("sa"), QStringLiteral("pw"),
                                  QStringLiteral("SQLOLEDB")},
                                 dir, QStringLiteral("FreeTDS"));
            mws.LoadAmazonSecrets();
            // Leaves before the embedded set-up, which would otherwise prepare a second database
            // on the same connection object.
            return;
        }
        EmbeddedDatabase::prepare(dm.nerio(), dir, QStringLiteral("nerio.db"));
        dm.appendRow(QStringLiteral("apiAmazonSettings"),
                     {{"merchantID", "A2SELLER"}, {"marketplaceID", "A1PA6795UKMFR9"}, {"accessKeyID", "AKIATEST"},
                      {"secretAccessKey", "geheim/+="}});
        // The report as listed but not yet downloaded: available since 09:00 on the rig's clock,
        // with no text. ReportACK starts at 0, so a 1 found later proves that the evaluation
        // marked it.
        dm.appendRow(QStringLiteral("apiAmazonReportList"), {{QStringLiteral("ReportID"), kId},
                                                           {QStringLiteral("ReportType"), kType},
                                                           {QStringLiteral("ReportAvailable"), clock.now().addSecs(-3600)},
                                                           {QStringLiteral("ReportACK"), 0}});
        mws.LoadAmazonSecrets();
    }
};

// One child: "floor" stays idle; "case" downloads, stores and evaluates. Prints peaks in kB and times in ms.
int child(const QStringList &args)
{
    // Index 0 is the program and index 1 is --child. The order here must match the lists the
    // parent builds for its two children.
    const QString mode = args.value(2), dir = args.value(3), endpoint = args.value(4), ca = args.value(5);
    const bool sqlServer = args.value(6) == QLatin1String("sqlserver");

    Rig rig(dir, endpoint, ca, sqlServer);
    // Leaves the peak of the set-up itself out of the figure. Floor and case reset at the same
    // point, so their difference is the work alone.
    BenchUtil::resetPeak();
    if (mode == QLatin1String("floor")) {
        // The floor prints one number, so the parent reads its peak at index 0, but the case's
        // download peak at index 1.
        std::printf("%ld\n", BenchUtil::procStatusKb("VmHWM:"));
        return 0;
    }
    QElapsedTimer t;
    t.start();
    const bool ok = rig.reports.AmzGetReport(kId, kType);
    const qint64 downloadMs = t.elapsed();
    // Must be read before the second reset below, which discards it.
    const long downloadPeak = BenchUtil::procStatusKb("VmHWM:");
    if (sqlServer) { // stored: every piece appended on the wire, in one transaction
        qint64 stored = 0;
        for (const TdsStandIn::Statement &s : rig.server->statementsContaining(QStringLiteral(".WRITE(")))
        {
            // A long piece noted as "<4000 Zeichen>" loses its first character, and the text up to
            // the space gives 4000. A short piece is kept whole and counts with its own length.
            const QString v = s.params.value(0).value.toString(); // "<n Zeichen>" for a long piece
            stored += v.startsWith(QLatin1Char('<')) ? v.mid(1).section(QLatin1Char(' '), 0, 0).toLongLong() : v.size();
        }
        const bool committed = !rig.server->statementsContaining(QStringLiteral("COMMIT")).isEmpty();
        // Keeps the six positions of the embedded output: success, download peak, download time,
        // evaluation peak, evaluation time, count. The evaluation fields are 0 here, and the count
        // is characters instead of rows.
        std::printf("%d %ld %lld 0 0 %lld\n", ok && committed && stored > 0 ? 1 : 0, downloadPeak,
                    static_cast<long long>(downloadMs), static_cast<long long>(stored));
        return 0;
    }
    // The high-water mark never falls by itself. Without this reset the evaluation would show at
    // least the download's peak.
    BenchUtil::resetPeak();
    t.restart();
    rig.reports.ReportsAuswerten();
    const qint64 evaluateMs = t.elapsed();
    const long evaluatePeak = BenchUtil::procStatusKb("VmHWM:");
    QSqlQuery q(rig.dm.nerio().database());
    q.exec(QStringLiteral("SELECT count(*) FROM apiAmazonArtikel"));
    // -1 means the count could not be read, as distinct from 0 for an empty table.
    const qint64 rows = q.next() ? q.value(0).toLongLong() : -1;
    q.exec(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList"));
    const bool marked = q.next() && q.value(0).toInt() == 1;
    // Success needs the download and the mark; the row count is only reported, not judged.
    std::printf("%d %ld %lld %ld %lld %lld\n", ok && marked ? 1 : 0, downloadPeak, static_cast<long long>(downloadMs), evaluatePeak,
                static_cast<long long>(evaluateMs), static_cast<long long>(rows));
    return 0;
}
} // namespace

// The program starts itself again as its children, so the --child branch must come before any
// scenario or sandbox is made. The exit code is 0 only when the measured ratio meets the goal, so
// a script can test it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return child(args);
    if (args.value(1) == QLatin1String("--scenario")) { // DIR MB: only the scenario, to look closer by hand
        writeScenario(args.value(2), args.value(3).toInt());
        return 0;
    }

    const bool sqlServer = args.contains(QStringLiteral("--sqlserver"));
    // The size counts only as the first argument: "500 --sqlserver" gives 500, while "--sqlserver
    // 500" gives the default 300.
    const int mb = args.value(1).isEmpty() || args.value(1).startsWith(QLatin1String("--")) ? 300 : args.value(1).toInt();
    const QString db = sqlServer ? QStringLiteral("sqlserver") : QStringLiteral("embedded");
    // Declared before the sandbox, so the folder is removed only after the sandbox object is gone.
    QTemporaryDir work;
    const QString scenario = work.path() + QStringLiteral("/scenario");
    const qint64 bytes = writeScenario(scenario, mb);
    SandboxProcess sandbox(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), scenario, work.path() + QStringLiteral("/received"));
    if (!sandbox.started()) {
        std::fprintf(stderr, "sandbox did not start\n");
        return 1;
    }
    sandbox.setTime(QDateTime(QDate(2024, 5, 5), QTime(10, 0)).toUTC()); // the rig's clock

    // Each child gets a folder of its own; in a shared one the case would open the database the
    // floor had already filled.
    auto fresh = [&work](const QString &name) {
        const QString d = work.path() + QLatin1Char('/') + name;
        QDir().mkpath(d);
        return d;
    };
    const QStringList floor = BenchUtil::runChild({QStringLiteral("--child"), QStringLiteral("floor"), fresh(QStringLiteral("floor")),
                                                   sandbox.endpoint(), sandbox.caFile(), db});
    const QStringList run = BenchUtil::runChild({QStringLiteral("--child"), QStringLiteral("case"), fresh(QStringLiteral("case")),
                                                 sandbox.endpoint(), sandbox.caFile(), db});
    const double floorKb = floor.value(0).toDouble();
    const double downloadKb = run.value(1).toDouble();
    // VmHWM is in units of 1024 bytes, so the report is converted alike: 300,000,000 bytes are
    // about 292,969 KB, and the goal allows about 439,453 KB above the floor.
    const double reportKb0 = double(bytes) / 1024.0;
    // A child that died without output gives an empty value here and ends in this branch too,
    // before its missing numbers could pass as a very good ratio.
    if (run.value(0) != QLatin1String("1")) {
        std::printf("report: %.1f MB; the download or the storing failed: no ratio measured\n", double(bytes) / 1e6);
        return 1;
    }
    if (sqlServer) {
        std::printf("report: %.1f MB (%lld bytes), downloaded and stored on SQL Server (the stand-in): %s characters appended\n",
                    double(bytes) / 1e6, static_cast<long long>(bytes), qPrintable(run.value(5)));
        std::printf("floor (the same program idle, the stand-in running): peak %.0f KB\n", floorKb);
        const double ratio = (downloadKb - floorKb) / reportKb0;
        std::printf("download and store: peak %.0f KB, %s ms, (peak - floor) / report = %.2f\n", downloadKb,
                    qPrintable(run.value(2)), ratio);
        std::printf("ratio %.2f (goal <= 1.50)\n", ratio);
        return ratio <= 1.5 ? 0 : 1;
    }
    const double evaluateKb = run.value(3).toDouble();
    const double reportKb = double(bytes) / 1024.0;
    std::printf("report: %.1f MB (%lld bytes), downloaded, stored and evaluated: %s (%s listings rows)\n",
                double(bytes) / 1e6, static_cast<long long>(bytes), run.value(0) == QLatin1String("1") ? "yes" : "NO",
                qPrintable(run.value(5)));
    std::printf("floor (the same program idle): peak %.0f KB\n", floorKb);
    std::printf("download and store: peak %.0f KB, %s ms, (peak - floor) / report = %.2f\n", downloadKb,
                qPrintable(run.value(2)), (downloadKb - floorKb) / reportKb);
    std::printf("evaluation: peak %.0f KB, %s ms, (peak - floor) / report = %.2f\n", evaluateKb, qPrintable(run.value(4)),
                (evaluateKb - floorKb) / reportKb);
    // The phases were measured separately, so the higher peak decides. With a floor of 60,000 KB
    // and peaks of 400,000 and 350,000 KB, a 300 MB report gives 340,000 / 292,969 = 1.16, which
    // meets the goal.
    const double worst = (qMax(downloadKb, evaluateKb) - floorKb) / reportKb;
    std::printf("ratio %.2f (goal <= 1.50)\n", worst);
    return run.value(0) == QLatin1String("1") && worst <= 1.5 ? 0 : 1;
}
