#include "shell/ProgramShell.h"

#include "shell/Clock.h"
#include "shell/FolderCleanup.h"
#include "shell/ShutdownTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <exception>

const QString ProgramShell::NoInternetText = QStringLiteral("KEIN INTERNET VERFÜGBAR");
const QString ProgramShell::NoDatabaseText = QStringLiteral("Keine Verbindung zur Datenbank, Einstellungen prüfen");

namespace {
const QString kProductName = QStringLiteral("NerioMarkt");
const QString kLegalNotice = QStringLiteral("Copyright (C) NerioMarkt");
} // namespace

ProgramShell::ProgramShell(const ProgramFolders &folders, Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock)
{
    m_state.folders = folders;
    m_log = std::make_unique<LogBook>(m_clock, folders.log);
    m_ini = std::make_unique<ProgramIni>(folders.iniFile);
    // A new installation talks to today's Amazon; an existing ini keeps the interface it names (or MWS).
    if (!QFileInfo::exists(folders.iniFile))
        m_ini->setText(ProgramIni::AmazonApi, QStringLiteral("SPAPI"));
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setSingleShot(true);
    m_timer1.setInterval(1000);
    connect(&m_timer1, &QTimer::timeout, this, &ProgramShell::Timer1Timer);
    m_scheduler = std::make_unique<Scheduler>(m_state.scheduler, m_clock, *m_log, m_gate);
    m_scheduler->setExceptionSink(
        [this](const QString &cls, const QString &message) { ApplicationEvents1Exception(cls, message); });
    m_scheduler->setEnd([this] { ActBeendenExecute(); });
}

ProgramShell::~ProgramShell() = default;

void ProgramShell::FormCreate()
{
    QDir::setCurrent(m_state.folders.program);
    QDir().mkpath(m_state.folders.log);
    QDir().mkpath(m_state.folders.temp);
    m_state.dataFolder = m_state.folders.program;
    m_state.scheduler.shutdownTime = QTime(0, 0);
    m_state.scheduler.stepCounter = 0;
    m_state.programStart = m_clock.now();
    emit changelogHidden();
}

void ProgramShell::FormShow()
{
    writelogentry(QStringLiteral("Programm startet"));
    if (m_services)
        m_services->supportFilesCheck();
    const QDateTime midnight(m_clock.today(), QTime(0, 0));
    for (int k = 1; k <= 13; ++k)
        m_state.scheduler.lastStart[k] = midnight;
    startConfigurationRun();
}

void ProgramShell::startConfigurationRun()
{
    m_timer1.start();
}

void ProgramShell::Timer1Timer()
{
    std::optional<BusyGate::Hold> hold = m_gate.tryEnter(QStringLiteral("Konfiguration"));
    if (!hold) {
        m_timer1.start(); // a tick or a click uses the connection: try again in a second
        return;
    }
    try {
        configurationRun();
    } catch (const std::exception &e) {
        ApplicationEvents1Exception(QString::fromLatin1(m_timer1.metaObject()->className()),
                                    QString::fromStdString(e.what()));
        // Whatever the run met (a database locked by another program for a while, a file that cannot be
        // written), the ticks start: the next tick or configuration run tries again.
        if (m_services)
            m_services->startScheduler();
    }
    if (m_ending)
        ActBeendenExecute();
}

void ProgramShell::configurationRun()
{
    m_timer1.stop();
    emit bringToFrontRequested();

    std::optional<QString> internet;
    if (m_services)
        internet = m_services->internetCheck();
    m_state.internetState = internet.value_or(QString());
    emit statusPanelChanged(PanelInternetState, internet ? *internet : NoInternetText);

    writelogentry(QStringLiteral("Konfiguration wird gelesen"));

    if (!m_services)
        throw std::runtime_error("no services configured");
    m_services->closeConnections();
    LocalConfiguration local;
    try {
        local = m_services->readLocalConfiguration(m_clock.now());
    } catch (const std::exception &e) {
        // Logged as any error of the run; the file stays as it is. The scheduler still runs its tail and
        // the shutdown check, as when the Nerio database cannot be reached, and the next run tries again.
        ApplicationEvents1Exception(QString::fromLatin1(m_timer1.metaObject()->className()), QString::fromUtf8(e.what()));
        m_services->startScheduler();
        return;
    }

    m_state.erp = local.erp;
    if (m_state.erp.driver.trimmed().isEmpty())
        m_state.erp.driver = QStringLiteral("SQLOLEDB");
    deriveDataFolders(local.dataPath);
    QDir().mkpath(m_state.exportFolder);

    m_state.scheduler.configurationLoaded = true;
    if (local.shutdownTimeUnreadable)
        writelogentry(QStringLiteral("Abschaltzeit nicht lesbar, Programm wird nicht automatisch beendet"));
    m_state.scheduler.shutdownTime = local.shutdownTime;
    m_state.scheduler.shutdownMoment = ShutdownTime::moment(local.shutdownTime, m_clock.now());

    const bool connected = m_services->openNerioConnection(m_state.erp);
    if (!connected) {
        writelogentry(NoDatabaseText);
        emit pageRequested(PageNetwork);
    } else {
        m_services->schemaUpgrade();

        QDir().mkpath(m_state.receiptsFolder);
        // A letter that cannot name a folder leaves only the invoice upload waiting; the rest starts.
        m_state.invoiceFolder.clear();
        try {
            m_state.invoiceFolder = m_state.receiptsFolder + m_services->invoiceLetter() + QLatin1Char('/');
        } catch (const std::exception &e) {
            writelogentry(QString::fromUtf8(e.what()));
        }

        emit captionChanged(kProductName);
        const QFileInfo exe(QCoreApplication::applicationFilePath());
        emit infoLineChanged(infoLine(kProductName, kLegalNotice, QStringLiteral(NERIO_VERSION), exe.lastModified()));
        QCoreApplication::processEvents();

        if (m_services->updateCheck())
            m_ending = true;

        writelogentry(QStringLiteral("Programmpfad: ") + m_state.folders.program);
        writelogentry(QStringLiteral("Datenpfad: ") + m_state.dataFolder);
        writelogentry(QStringLiteral("Rechnungenpfad: ") + m_state.invoiceFolder);
    }

    showChangelogWhenNew();

    if (connected)
        m_services->reportCleanup();

    m_services->startScheduler();
    emit servicePagesHidden();
    m_services->refreshStatus();

    const QDateTime cutoff = FolderCleanup::cutoffFor(m_clock.today());
    if (!m_unfinishedDownloadsRemoved) {
        // only at the first run: a repeated one may meet a download of this process under way
        FolderCleanup::deleteUnfinishedDownloads(m_state.folders.temp);
        m_unfinishedDownloadsRemoved = true;
    }
    FolderCleanup::deleteFilesBefore(m_state.folders.temp, cutoff);
    FolderCleanup::deleteFilesBefore(m_state.folders.log, cutoff);
}

void ProgramShell::deriveDataFolders(const QString &dataPath)
{
    // A path typed without a final separator still names the folder itself.
    m_state.dataFolder = dataPath.trimmed().isEmpty() ? m_state.folders.program
                                                      : ProgramFolders::withSeparator(dataPath.trimmed());
    m_state.exportFolder = m_state.dataFolder + QStringLiteral("ExportAmazonArtikel/");
    // The receipts sit in the folder part of the data path (up to and including its last separator):
    // the path may name a file inside the data folder, where the suite files its invoice PDFs.
    const QString path = dataPath.trimmed();
    const qsizetype lastSeparator = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString folderPart = lastSeparator >= 0 ? path.left(lastSeparator + 1) : m_state.folders.program;
    m_state.receiptsFolder = folderPart + QStringLiteral("BelegePDF/");
}

void ProgramShell::showChangelogWhenNew()
{
    emit changelogHidden();
    const QString file = m_state.folders.program + QStringLiteral("changelog.txt");
    const QFileInfo info(file);
    if (!info.exists())
        return;
    const QDateTime modified = info.lastModified();
    const QDateTime fileDate(modified.date(), modified.time());
    if (fileDate != m_ini->changelogDate()) {
        m_ini->setChangelogDate(fileDate);
        emit changelogRequested(file);
    }
}

void ProgramShell::setShutdownTime(const QTime &time)
{
    const QTime t(time.hour(), time.minute(), time.second());
    if (m_services)
        m_services->storeShutdownTime(t);
    m_state.scheduler.shutdownTime = t;
    m_state.scheduler.shutdownMoment = ShutdownTime::moment(t, m_clock.now());
    emit shutdownTimeChanged();
}

void ProgramShell::ApplicationEvents1Exception(const QString &senderClass, const QString &message)
{
    writelogentry(senderClass + QStringLiteral(" / ") + message);
}

void ProgramShell::ActBeendenExecute()
{
    emit closeRequested();
}

QString ProgramShell::infoLine(const QString &product, const QString &legal, const QString &version,
                               const QDateTime &built)
{
    return product + QLatin1Char(' ') + legal + QStringLiteral(" Version ") + version + QStringLiteral("  (")
           + built.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QLatin1Char(')');
}
