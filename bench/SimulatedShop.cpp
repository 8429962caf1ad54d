#include "SimulatedShop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

QString prepareShopHome(const QString &home, const SandboxProcess &sandbox)
{
    QDir().mkpath(home);
    QFile ini(home + QStringLiteral("/NerioMarkt.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[MWS]\nEndpoint=" + sandbox.endpoint().toUtf8() + "\nCaCertificates=" + sandbox.caFile().toUtf8()
              + "\n[Service]\nHost=https://127.0.0.1:9\n");
    // NERIO_API=SPAPI: the same day through the sandbox's SP-API mode
    const bool spapi = qEnvironmentVariable("NERIO_API") == QLatin1String("SPAPI");
    if (spapi)
        ini.write("[Amazon]\nSpApiEndpoint=" + sandbox.endpoint().toUtf8() + "\nLwaEndpoint=" + sandbox.endpoint().toUtf8()
                  + "/auth/o2/token\nCaCertificates=" + sandbox.caFile().toUtf8() + "\n");
    // Closed before the child starts, so the buffered text is on disk for whatever reads it next.
    ini.close();
    const SandboxProcess::Seller &s = sandbox.seller();
    QProcess setup;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Moves the settings away from the user's own: a home of /tmp/x/shop puts the key at
    // /tmp/x/shop-config/NerioMarkt/settings.key, the path returned below.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("-config"));
    setup.setProcessEnvironment(env);
    QStringList setupArgs{home, s.merchantId, s.marketplaceId, s.accessKeyId, s.secretAccessKey};
    if (spapi) // the sandbox's app (its seller.json may name another)
        setupArgs << QStringLiteral("--spapi") << QStringLiteral("amzn1.application-oa2-client.sandbox")
                  << QStringLiteral("amzn1.oa2-cs.v1.sandbox") << QStringLiteral("Atzr|sandbox-refresh-token");
    setup.start(QStringLiteral(NERIO_BIN_DIR "/nerio-demo-setup"), setupArgs);
    setup.waitForFinished(60000);
    return home + QStringLiteral("-config/NerioMarkt/settings.key");
}

SimulatedShop::SimulatedShop(const QString &home, const QString &keyFile, const QString &endpoint, const QString &ca,
                             const QDateTime &start)
    : m_endpoint(endpoint), m_clock(start), m_shell(ProgramFolders::at(home), m_clock), m_dm(keyFile, &m_clock),
      m_services(m_shell, m_dm)
{
    m_control.caCertificatesFile = ca;
    // Told by hand once, since the clock's hook is only installed on the next line; the
    // certificates have to be set before this first post.
    tellSandbox();
    m_clock.setMoved([this] { tellSandbox(); });
    m_shell.setServices(&m_services);
    m_shell.log().setRunPendingEvents(false);
    m_shell.FormCreate();
    m_shell.FormShow();
    // The timers are stopped and the first handler is called directly, so ticks come from minute()
    // and not from real time.
    m_shell.timer1().stop();
    m_shell.Timer1Timer();
    m_shell.scheduler().timer2().stop();

    m_suiteDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("suite"));
    m_suiteDb.setDatabaseName(home + QStringLiteral("/NerioDemo.db"));
    m_suiteDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    m_suiteDb.open();
    m_suite = std::make_unique<SuiteSimulator>(m_suiteDb, home + QStringLiteral("/BelegePDF/"), SuiteSimulator::Options{});
}

// The hook goes first because it holds this object. Qt wants no handle left on a connection that
// is removed, so the suite and the member handle are dropped before removeDatabase; copies taken
// from suiteDatabase() must be gone by then too.
SimulatedShop::~SimulatedShop()
{
    m_clock.setMoved({});
    m_services.closeConnections();
    m_suite.reset();
    m_suiteDb.close();
    m_suiteDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("suite"));
}

void SimulatedShop::tellSandbox()
{
    // the sandbox keeps its quotas and checks time stamps on this clock (the program's local time taken as UTC)
    const QDateTime local = m_clock.now();
    // Date and time are relabelled, not converted: a clock at 00:10 is sent as 00:10:00.000Z in
    // whatever zone the machine runs.
    m_control.post((m_endpoint + QStringLiteral("/_control/time?frozen=1&utc=")
                    + QDateTime(local.date(), local.time(), Qt::UTC).toString(Qt::ISODateWithMs))
                       .toUtf8(),
                   {{"Content-Type", "text/plain"}}, {});
}

SuiteSimulator::Done SimulatedShop::minute()
{
    // Taken before the tick, which can move the clock itself. A tick from 10:00 that pauses for 20
    // s ends at 10:01:00, while one that takes 90 s stays at 10:01:30.
    const QDateTime next = m_clock.now().addSecs(60);
    m_shell.scheduler().Timer2Timer();
    // Declared outside the try, so a failed round returns an empty result and the clock still
    // moves on.
    SuiteSimulator::Done done;
    try {
        done = m_suite->step(m_clock.now());
    } catch (const std::exception &) {
        // the suite tries again a minute later
    }
    if (m_clock.now() < next)
        m_clock.setNow(next);
    tellSandbox();
    return done;
}
