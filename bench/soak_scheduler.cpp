// Soak benchmark: seven simulated days of scheduler ticks (one per simulated minute) against the MWS
// sandbox and an embedded Nerio database. Reports peak memory, memory growth per simulated day (after the
// first simulated hour) and wall time per simulated day.
//   build/bin/bench_soak [days]
#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/ProgramShell.h"
#include "storage/TDM2.h"
#include "storage/EmbeddedDatabase.h"
#include "BenchUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslError>
#include <QTemporaryDir>

#include <cstdio>

namespace {
// Moves the sandbox's clock along with the simulated one, so its time-stamp check stays satisfied.
void setSandboxTime(const QString &endpoint, const QString &ca, const QDateTime &utc)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(endpoint + QStringLiteral("/_control/time?utc=") + utc.toString(Qt::ISODate)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile pem(ca);
    if (pem.open(QIODevice::ReadOnly))
        tls.addCaCertificates(QSslCertificate::fromData(pem.readAll()));
    req.setSslConfiguration(tls);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    QNetworkReply *reply = nam.post(req, QByteArray());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    delete reply;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int days = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    QTemporaryDir work;

    QProcess sandbox;
    sandbox.start(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"),
                  {QStringLiteral("--scenario"), QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo"),
                   QStringLiteral("--received"), work.path() + QStringLiteral("/received")});
    QByteArray out;
    while (!out.contains("ca: ") && sandbox.waitForReadyRead(10000))
        out += sandbox.readAllStandardOutput();
    sandbox.waitForReadyRead(200);
    out += sandbox.readAllStandardOutput();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    const QString endpoint = QString::fromUtf8(lines.value(0).mid(13));
    const QString ca = QString::fromUtf8(lines.value(1).mid(4));
    if (endpoint.isEmpty()) {
        std::fprintf(stderr, "sandbox did not start\n");
        return 1;
    }

    const QString home = work.path() + QStringLiteral("/home");
    ManualClock clock(QDateTime(QDate::currentDate(), QTime(0, 10)));
    ProgramShell shell(ProgramFolders::at(home), clock);
    {
        QFile ini(shell.state().folders.iniFile);
        QDir().mkpath(home);
        ini.open(QIODevice::WriteOnly);
        ini.write("[MWS]\nEndpoint=" + endpoint.toUtf8() + "\nCaCertificates=" + ca.toUtf8() + "\n");
    }
    TDM2 dm(work.path() + QStringLiteral("/settings.key"), &clock);
    ProgramServices services(shell, dm);
    shell.setServices(&services);
    shell.FormCreate();

    // Embedded Nerio database with the scenario's credentials.
    dm.localSettings().setFilePath(shell.state().folders.settingsFile);
    dm.localSettings().storeConnection({QString(), QStringLiteral("nerio.db"), QString(), QString(), QStringLiteral("SQLITE")});
    EmbeddedDatabase::prepare(dm.nerio(), home, QStringLiteral("nerio.db"));
    dm.appendRow(QStringLiteral("queryAmazonEinstellungen"),
                 {{"merchantID", "A2DEMOSELLER01"}, {"marketplaceID", "A1PA6795UKMFR9"},
                  {"accessKeyID", "AKIADEMOACCESSKEY001"}, {"secretAccessKey", "demo-secret-key-for-the-local-sandbox"}});
    QSqlQuery(dm.nerio().database()).exec(QStringLiteral("INSERT INTO sysdat (KuerzelRechnung) VALUES ('R')"));

    shell.FormShow();
    shell.timer1().stop();
    shell.Timer1Timer();
    shell.scheduler().timer2().stop(); // ticks are driven by the simulated clock below

    std::printf("%-5s %12s %12s %12s %14s\n", "day", "ticks", "rss_kb", "hwm_kb", "wall_ms/day");
    QElapsedTimer wall;
    long rssAfterFirstHour = -1;
    long rssDayEnd = 0;
    long rssFirstDayEnd = 0;
    int ticks = 0;
    for (int day = 1; day <= days; ++day) {
        wall.restart();
        for (int minute = 0; minute < 24 * 60; ++minute) {
            if (minute % 5 == 0) { // the sandbox accepts time stamps within 15 minutes of its clock
                const QDateTime local = clock.now();
                setSandboxTime(endpoint, ca, QDateTime(local.date(), local.time(), Qt::UTC));
            }
            shell.scheduler().Timer2Timer();
            clock.advanceSecs(60);
            ++ticks;
            if (day == 1 && minute == 60)
                rssAfterFirstHour = BenchUtil::procStatusKb("VmRSS:");
        }
        rssDayEnd = BenchUtil::procStatusKb("VmRSS:");
        if (day == 1)
            rssFirstDayEnd = rssDayEnd;
        std::printf("%-5d %12d %12ld %12ld %14lld\n", day, ticks, rssDayEnd, BenchUtil::procStatusKb("VmHWM:"),
                    static_cast<long long>(wall.elapsed()));
    }
    // Growth after the first hour includes the database page cache filling up (bounded by SQLite's
    // cache_size); the growth after day 1 shows whether anything else keeps growing.
    const double growthPerDay = days > 0 ? double(rssDayEnd - rssAfterFirstHour) / days : 0;
    const double laterGrowth = days > 1 ? double(rssDayEnd - rssFirstDayEnd) / (days - 1) : 0;
    std::printf("peak_kb=%ld rss_after_first_hour_kb=%ld growth_kb_per_day=%.1f growth_after_day1_kb_per_day=%.1f\n",
                BenchUtil::procStatusKb("VmHWM:"), rssAfterFirstHour, growthPerDay, laterGrowth);

    sandbox.terminate();
    sandbox.waitForFinished(5000);
    return 0;
}
