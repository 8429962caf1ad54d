/*
 * Sets up a complete program in a temporary folder: first the ini file, then shell, log capture,
 * data module and services, and on request a seeded SQLite database that the settings row points
 * at. Construction alone does not run the program; start() calls the form and timer handlers by
 * hand. From then on a test drives the ticks itself.
 */
#include "ProgramFixture.h"

#include "storage/EmbeddedDatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include <stdexcept>

ProgramFixture::ProgramFixture(const Options &o) : clock(o.start)
{
    const QString home = m_home.path();
    {
        // The block closes the file, and so writes it out, before ProgramIni and the shell open
        // it.
        QFile ini(home + QStringLiteral("/NerioMarkt.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write NerioMarkt.ini");
        // Without an endpoint of its own a test still never reaches beyond loopback.
        const QString endpoint = o.mwsEndpoint.isEmpty() ? QStringLiteral("https://127.0.0.1:9") : o.mwsEndpoint;
        ini.write("[MWS]\nEndpoint=" + endpoint.toUtf8() + "\nCaCertificates=" + o.mwsCaFile.toUtf8() + "\n");
        ini.write("[Service]\nHost=" + o.serviceHost.toUtf8() + "\nCaCertificates=" + o.serviceCaFile.toUtf8()
                  + "\nHelpHost=https://127.0.0.1:9/hilfe\n");
    }
    for (const auto &[key, value] : o.ini)
        ProgramIni(home + QStringLiteral("/NerioMarkt.ini")).setText(key, value);
    shell = std::make_unique<ProgramShell>(ProgramFolders::at(home), clock);
    // Attached before the data module and the services exist, so entries made while they are built
    // are caught too.
    log = std::make_unique<LogCapture>(shell->log());
    dm = std::make_unique<TDM2>(m_keys.path() + QStringLiteral("/settings.key"), &clock);
    services = std::make_unique<ProgramServices>(*shell, *dm);
    shell->setServices(services.get());

    if (o.embeddedDatabase) {
        dm->localSettings().setFilePath(shell->state().folders.settingsFile);
        dm->localSettings().storeConnection(
            {QString(), QStringLiteral("nerio.db"), QString(), QString(), QStringLiteral("SQLITE")});
        EmbeddedDatabase::prepare(dm->nerio(), home, QStringLiteral("nerio.db"));
        if (o.credentials)
            dm->appendRow(QStringLiteral("apiAmazonSettings"),
                          {{QStringLiteral("merchantID"), o.credentials->merchantId},
                           {QStringLiteral("marketplaceID"), o.credentials->marketplaceId},
                           {QStringLiteral("accessKeyID"), o.credentials->accessKeyId},
                           {QStringLiteral("secretAccessKey"), o.credentials->secretAccessKey}});
        // Seeds the invoice letter through the connection that prepare() set up, which is closed
        // again right after.
        QSqlQuery q(dm->nerio().database());
        q.prepare(QStringLiteral("INSERT INTO sysdat (KuerzelRechnung) VALUES (?)"));
        q.addBindValue(o.invoiceLetter);
        q.exec();
        dm->nerio().close();
    }
}

ProgramFixture::~ProgramFixture()
{
    // The temporary folders are declared last and therefore removed first, before services, dm and
    // shell go. The database has to be closed here, while its folder still exists. The pointer is
    // public, so a test may have reset it.
    if (services)
        services->closeConnections();
}

QString ProgramFixture::databaseFile() const
{
    return m_home.path() + QStringLiteral("/nerio.db");
}

void ProgramFixture::start()
{
    shell->FormCreate();
    shell->FormShow();
    // The timer is stopped first and its handler called directly, so the configuration run happens
    // once and without waiting.
    shell->timer1().stop();
    shell->Timer1Timer();
    shell->scheduler().timer2().stop();
}
