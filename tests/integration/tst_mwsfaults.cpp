// The whole order road (reports, orders, the suite stand-in, shipping and invoice feeds, results, prices)
// against the sandbox as a process: the first request of every MWS operation meets a fault; the ticks go on
// and, a few simulated hours later, the rows equal those of a run without faults.
#include "TestSupport.h"
#include "ProgramFixture.h"
#include "ReceivedFeeds.h"
#include "SandboxProcess.h"
#include "SuiteSimulator.h"

#include <QFile>
#include <QProcess>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {
const QStringList kActions{"GetReportList", "GetReport", "RequestReport", "ListOrders", "GetOrder",
                           "SubmitFeed", "GetFeedSubmissionResult", "GetLowestOfferListingsForSKU"};
constexpr int kMinutes = 2 * 60;

// The ids of the reports the scenario lists.
QStringList scenarioReports()
{
    QFile f(QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo/reports.json"));
    f.open(QIODevice::ReadOnly);
    QStringList ids;
    for (const QJsonValue &r : QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("reports")).toArray())
        ids << r.toObject().value(QStringLiteral("ReportId")).toString();
    return ids;
}

struct Road
{
    QTemporaryDir received;
    SandboxProcess sandbox{QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo"),
                           received.path()};
    std::unique_ptr<ProgramFixture> program;
    QSqlDatabase suiteDb;
    std::unique_ptr<SuiteSimulator> suite;

    Road()
    {
        ProgramFixture::Options o;
        o.start = QDateTime(QDate::currentDate(), QTime(0, 10));
        o.mwsEndpoint = sandbox.endpoint();
        o.mwsCaFile = sandbox.caFile();
        const SandboxProcess::Seller &s = sandbox.seller();
        o.credentials = ProgramFixture::Options::Credentials{s.merchantId, s.marketplaceId, s.accessKeyId, s.secretAccessKey};
        program = std::make_unique<ProgramFixture>(o);
        // A time-out costs a second here, not twenty.
        program->services->mws().transport().readTimeoutMs = 1000;
        program->services->mws().transport().connectTimeoutMs = 1000;
        sync();
        program->start();
        suiteDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("suite"));
        suiteDb.setDatabaseName(program->databaseFile());
        suiteDb.open();
        suite = std::make_unique<SuiteSimulator>(suiteDb, program->home() + QStringLiteral("/BelegePDF/"), SuiteSimulator::Options{});
    }
    ~Road()
    {
        suite.reset();
        suiteDb.close();
        suiteDb = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("suite"));
    }
    void sync()
    {
        const QDateTime local = program->clock.now();
        sandbox.setTime(QDateTime(local.date(), local.time(), Qt::UTC));
    }
    void run(int minutes)
    {
        for (int m = 0; m < minutes; ++m) {
            if (m % 5 == 0)
                sync();
            program->shell->scheduler().Timer2Timer();
            try {
                suite->step(program->clock.now());
            } catch (const std::exception &) {
            }
            program->clock.advanceSecs(60);
        }
    }
    QStringList rows(const QString &sql) { return tableRows(program->dm->nerio().database(), sql); }
    QStringList state()
    {
        return rows(QStringLiteral("SELECT OrderItemID, OrderStatus, ReferenzAuftrag, Paketnummer, ShipmentSended IS NOT NULL, "
                                   "ReferenzRechnung, RechnungGesendet IS NOT NULL, RechnungFeedResult IS NOT NULL, IsPrime, "
                                   "LatestShipDate FROM ImportAmazon ORDER BY OrderItemID"))
               + rows(QStringLiteral("SELECT sku, quantity, lowestprice FROM apiAmazonArtikel ORDER BY sku"))
               // The listed reports by id; those made for the program's own requests differ in number when a
               // request failed, so of them only this counts: none downloaded stays unevaluated.
               + rows(QStringLiteral("SELECT ReportID, ReportACK FROM apiAmazonReportList WHERE ReportTEXT IS NOT NULL "
                                     "AND ReportID IN ('%1') ORDER BY ReportID")
                          .arg(scenarioReports().join(QStringLiteral("','"))))
               + rows(QStringLiteral("SELECT count(*) FROM apiAmazonReportList WHERE ReportTEXT IS NOT NULL AND ReportACK = 0"));
    }
};
} // namespace

class TestMwsFaults : public QObject
{
    Q_OBJECT

private:
    QStringList m_clean;

private slots:
    // The sandbox as a process ends cleanly on a stop request from loopback (Windows has no SIGTERM) and on
    // SIGTERM.
    void theSandboxStopsOnRequestAndOnSignal()
    {
        {
            QTemporaryDir received;
            SandboxProcess sandbox(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"), QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo"),
                                   received.path());
            QVERIFY(sandbox.started());
            QCOMPARE(sandbox.control(QStringLiteral("stop")), QByteArray("ok\n"));
            QCOMPARE(sandbox.terminate(), 0); // already gone: ended by the request, not by a signal
        }
        QTemporaryDir received;
        QProcess p;
        p.start(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"),
                {QStringLiteral("--scenario"), QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo"), QStringLiteral("--received"),
                 received.path()});
        QVERIFY(p.waitForReadyRead(10000));
        p.terminate(); // SIGTERM
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("mws-sandbox: stopped"));
    }

    void initTestCase()
    {
        Road r;
        r.run(kMinutes);
        m_clean = r.state();
        // The road was travelled: items shipped and confirmed, invoices uploaded with a result, prices stored.
        QVERIFY(m_clean.join(QLatin1Char(' ')).contains(QStringLiteral("|1|RD")));
        QCOMPARE(r.rows(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")), QStringList{"2"});
        QCOMPARE(r.rows(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedResult IS NOT NULL")), QStringList{"4"});
        QCOMPARE(r.rows(QStringLiteral("SELECT count(*) FROM apiAmazonArtikel WHERE lowestprice_date IS NOT NULL")).value(0).toInt() > 0, true);
    }

    void everyOperationMeetsAFault_data()
    {
        QTest::addColumn<QString>("control"); // one per action, "%1" is the action
        QTest::newRow("503 throttled") << QStringLiteral("fail?action=%1&count=1&status=503&code=RequestThrottled");
        QTest::newRow("500") << QStringLiteral("fail?action=%1&count=1&status=500&code=InternalError");
        QTest::newRow("400 with an MWS error") << QStringLiteral("fail?action=%1&count=1&status=400&code=InvalidParameterValue");
        QTest::newRow("time-out") << QStringLiteral("delay?action=%1&ms=2500&count=1");
        QTest::newRow("body cut mid-way") << QStringLiteral("truncate?action=%1&count=1");
        QTest::newRow("not XML") << QStringLiteral("nonxml?action=%1&count=1");
    }
    void everyOperationMeetsAFault()
    {
        QFETCH(QString, control);
        Road r;
        for (const QString &action : kActions)
            r.sandbox.control(control.arg(action));
        r.run(kMinutes);
        if (r.state() != m_clean)
            qWarning("%s\n---\n%s", qPrintable(r.state().join(QLatin1Char('\n'))), qPrintable(m_clean.join(QLatin1Char('\n'))));
        QCOMPARE(r.state(), m_clean);

        // Each fault was met, and nothing was marked done that Amazon did not get: every invoice marked sent
        // arrived, each always with the same PDF; every confirmed item arrived, always with the same number.
        int refusedOrLate = 0;
        for (const QByteArray &line : r.sandbox.control(QStringLiteral("requests")).split('\n'))
            refusedOrLate += line.contains("\"error\":\"") && !line.contains("\"error\":\"\"") ? 1 : 0;
        const ReceivedFeeds feeds = ReceivedFeeds::read(r.received.path());
        for (const QString &invoice : r.rows(QStringLiteral("SELECT DISTINCT ReferenzRechnung FROM ImportAmazon WHERE RechnungGesendet IS NOT NULL"))) {
            QVERIFY2(feeds.uploads.value(invoice) >= 1, qPrintable(invoice));
            QCOMPARE(feeds.uploadBodies.value(invoice).size(), 1);
        }
        for (const QString &item : r.rows(QStringLiteral("SELECT OrderItemID FROM ImportAmazon WHERE ShipmentSended IS NOT NULL"))) {
            QVERIFY2(feeds.confirmations.value(item) >= 1, qPrintable(item));
            QCOMPARE(feeds.trackings.value(item).size(), 1);
        }
        int resent = 0;
        for (int n : feeds.uploads)
            resent += n - 1;
        for (int n : feeds.confirmations)
            resent += n - 1;
        qInfo("%s: %d requests refused by injected faults, %d uploads or confirmations sent again after a lost answer",
              QTest::currentDataTag(), refusedOrLate, resent);
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestMwsFaults t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_mwsfaults.moc"
