#include "program/ProgramServices.h"

#include "shell/ProgramShell.h"
#include "storage/TDM2.h"

ProgramServices::ProgramServices(ProgramShell &shell, TDM2 &dm)
    : m_shell(shell), m_dm(dm), m_checker(dm.nerio()),
      m_tgf(shell.ini().text(ProgramIni::EncryptionKey), &shell.log()),
      m_mws(shell.clock(), shell.log(), dm, m_tgf, shell.state().folders.temp),
      m_reports(shell.clock(), shell.log(), dm, m_mws, m_tgf, shell.state().folders.temp), m_orders(m_mws)
{
    m_reports.setShowReportsPage([this] { emit m_shell.pageRequested(ProgramShell::PageReports); });
    m_mws.setEndpoint(shell.ini().text(ProgramIni::MwsEndpoint));
    m_mws.setCaCertificates(shell.ini().text(ProgramIni::MwsCaCertificates));
    shell.scheduler().setWorkSteps(this);
    m_checker.setStatementDisplay(
        [this](const QString &sql) { emit m_shell.statusPanelChanged(ProgramShell::PanelStatement, sql); });
}

void ProgramServices::closeConnections()
{
    m_dm.localSettings().close();
    m_dm.nerio().close();
}

ShellServices::LocalConfiguration ProgramServices::readLocalConfiguration(const QDateTime &now)
{
    LocalSettingsStore &store = m_dm.localSettings();
    store.setFilePath(m_shell.state().folders.settingsFile);
    store.open();
    store.Fdatenbankcheck();

    std::optional<LocalSettingsRow> row = store.findRow(LocalSettingsStore::DefaultMandant);
    if (!row) {
        store.appendRow(LocalSettingsStore::DefaultMandant, QStringLiteral("MSSQLOLEDB"));
        row = store.findRow(LocalSettingsStore::DefaultMandant);
    }

    LocalConfiguration c;
    if (row) {
        c.erp.server = row->server;
        c.erp.database = row->database;
        c.erp.user = row->user;
        c.erp.password = row->password;
        c.erp.driver = row->driver;
        c.dataPath = row->dataPath;
    }

    if (!store.hasTimerRow())
        store.appendDefaultTimerRow(now);
    c.shutdownTime = store.shutdownTime();
    store.close();
    return c;
}

bool ProgramServices::openNerioConnection(const ErpConnectionSettings &erp)
{
    m_dm.nerio().configure(erp, m_shell.state().folders.program, m_shell.ini().text(ProgramIni::OdbcDriver));
    return m_dm.nerio().open();
}

bool ProgramServices::testConnection(const ErpConnectionSettings &erp, QString *error)
{
    NerioConnection &c = m_dm.nerio();
    c.configure(erp, m_shell.state().folders.program, m_shell.ini().text(ProgramIni::OdbcDriver));
    const bool ok = c.open(error);
    c.close();
    return ok;
}

void ProgramServices::schemaUpgrade()
{
    m_checker.createMissingEmbeddedTables();
    m_checker.datenbankcheck();
}

QString ProgramServices::invoiceLetter()
{
    Dataset &sysdat = m_dm.dataset(QStringLiteral("tableSysdat"));
    sysdat.open();
    const QString letter = sysdat.next() ? sysdat.value(QStringLiteral("KuerzelRechnung")).toString().trimmed() : QString();
    sysdat.close();
    // The letter names a folder: anything that could leave the receipts folder is not used.
    if (letter.contains(QLatin1Char('/')) || letter.contains(QLatin1Char('\\')) || letter.contains(QStringLiteral("..")))
        throw std::runtime_error("sysdat.KuerzelRechnung ist kein gültiger Ordnername: " + letter.toStdString());
    return letter;
}

void ProgramServices::startScheduler()
{
    m_shell.scheduler().start();
}

void ProgramServices::storeShutdownTime(const QTime &time)
{
    LocalSettingsStore &store = m_dm.localSettings();
    const bool wasOpen = store.isOpen();
    store.setFilePath(m_shell.state().folders.settingsFile);
    store.open();
    store.storeShutdownTime(time);
    if (!wasOpen)
        store.close();
}

bool ProgramServices::LoadAmazonSecrets()
{
    return m_mws.LoadAmazonSecrets();
}

void ProgramServices::refreshReportGrid()
{
    Dataset &reports = m_dm.dataset(QStringLiteral("queryReports"));
    reports.setText(Scheduler::GridStatement,
                    QStringLiteral("SELECT * FROM apiAmazonReportList WHERE ReportACK=0 ORDER BY ReportAvailable DESC LIMIT 100"));
    reports.load();
    emit m_shell.reportGridRefreshed();
}

bool ProgramServices::Arbeitsschritt(int step)
{
    if ((step >= 1 && step <= 7) || (step >= 10 && step <= 13))
        return m_reports.Arbeitsschritt(step);
    return false;
}

bool ProgramServices::GetMissingReports()
{
    m_reports.GetMissingReports();
    return true;
}

bool ProgramServices::ClearAmazonReports()
{
    m_reports.ClearAmazonReports();
    return true;
}

bool ProgramServices::ReportsAuswerten()
{
    m_reports.ReportsAuswerten();
    return true;
}

void ProgramServices::reportCleanup()
{
    m_reports.ClearAmazonReports();
}
