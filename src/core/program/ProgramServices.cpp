/*
 * Wires the application together and serves its calls: the constructor fills the context, builds
 * the subsystems on it and hangs callbacks on the log book, the scheduler, the progress sink and
 * the database module. During a tick those callbacks collect log lines and reported causes, and
 * the tick's end condenses them into one result that is logged and then shown in the status line.
 * Settings are read from the ini when needed, but a changed Amazon interface is taken over at the
 * start of a tick. Connection tests run on threads of their own, which the destructor waits for.
 * Several callbacks capture this, so the destructor detaches those held by the log book, the
 * database module and the progress sink.
 */
#include "program/ProgramServices.h"

#include "shell/ProgramShell.h"
#include "program/StatusLine.h"
#include "shell/Clock.h"
#include "storage/ConnectionProblem.h"
#include "storage/TDM2.h"
#include "storage/EmbeddedDatabase.h"
#include "files/SafeNames.h"
#include "shell/Diagnostics.h"
#include "shell/Progress.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>

namespace {
// The gateway the ini names, with its endpoints and the app's LWA credentials (decrypted with the SQL password's key).
AmazonApi chosenApi(const ProgramIni &ini)
{
    // Anything other than SPAPI, an empty entry included, selects MWS. Blanks around the value and
    // its case do not matter: " spapi " gives SpApi.
    return ini.text(ProgramIni::AmazonApi).trimmed().compare(QLatin1String("SPAPI"), Qt::CaseInsensitive) == 0 ? AmazonApi::SpApi
                                                                                                               : AmazonApi::Mws;
}

// Fills the context in place and hands the same object back, so that the call can stand inside the
// constructor's initializer list as the argument of Subsystems::build.
CoreContext &configured(CoreContext &core, const ProgramIni &ini, const SecretCipher &cipher)
{
    core.api = chosenApi(ini);
    core.spapi.setEndpoint(ini.text(ProgramIni::SpApiEndpoint));
    core.spapi.setCaCertificates(ini.text(ProgramIni::SpApiCaCertificates));
    core.spapi.tokens().setEndpoint(ini.text(ProgramIni::LwaEndpoint).trimmed());
    core.spapi.tokens().setCredentials({cipher.decrypt(ini.text(ProgramIni::LwaClientId)), cipher.decrypt(ini.text(ProgramIni::LwaClientSecret)),
                                        cipher.decrypt(ini.text(ProgramIni::LwaRefreshToken))});
    return core;
}
} // namespace

// Members are initialized in the order of their declaration in the header, not of this list.
// m_core has to stay declared before m_parts, because the subsystems are built on the finished
// context.
ProgramServices::ProgramServices(ProgramShell &shell, TDM2 &dm)
    : m_shell(shell), m_dm(dm), m_checker(dm.nerio()),
      m_core(shell.clock(), shell.log(), dm, shell.ini().text(ProgramIni::EncryptionKey), shell.state().folders.temp),
      m_parts(Subsystems::build(configured(m_core, shell.ini(), dm.cipher()), shell.gate())), m_service(shell.log(), shell.ini())
{
    // openNerioConnection() passes no encryption settings, so they have to be in place here,
    // before the configuration run opens the connection.
    dm.nerio().setEncryption({shell.ini().text(ProgramIni::DbEncrypt), shell.ini().flag(ProgramIni::DbTrustServerCertificate)});
    m_core.mws.setEndpoint(shell.ini().text(ProgramIni::MwsEndpoint));
    m_core.mws.setCaCertificates(shell.ini().text(ProgramIni::MwsCaCertificates));
    m_checker.setLog([this](const QString &line) { m_shell.writelogentry(line); });
    // The statement is kept as well as shown, because a progress text may replace it in the panel
    // and the sink below then needs it to restore the panel.
    m_checker.setStatementDisplay([this](const QString &sql) {
        m_statementText = sql;
        emit m_shell.statusPanelChanged(ProgramShell::PanelStatement, sql);
    });
    // Long downloads and evaluations in the same panel; the window catches up meanwhile.
    Progress::setSink([this](const QString &text, bool runEvents) {
        // An empty progress text means the long work is over: the last SQL statement returns to
        // the panel.
        emit m_shell.statusPanelChanged(ProgramShell::PanelStatement, text.isEmpty() ? m_statementText : text);
        if (m_inTick)
            showRunning(text);
        // Other event handlers may run inside this call, in the middle of the work that reported
        // the progress.
        if (runEvents)
            QCoreApplication::processEvents();
    });

    Scheduler &scheduler = shell.scheduler();
    scheduler.setTickStart([this] {
        // The start time and the empty part name are set before anything can call showRunning(),
        // which prints both.
        m_tickStartedAt = m_shell.clock().now();
        m_runningPart.clear();
        emit m_shell.tickStarted();
        m_tickLines.clear();
        m_tickFaults.clear();
        // Set after the lists are emptied and before followApiChoice(), so that entries logged
        // from here on count as lines of this tick.
        m_inTick = true;
        followApiChoice();
        // Writing on would go into a file nobody reads again.
        m_dm.nerio().closeIfEmbeddedFileChanged();
    });
    scheduler.setTickEnd([this] { endOfTick(); });
    // The log book is the context object of this connection, so the connection would outlive this
    // object. The handle is kept for the destructor to cut it.
    m_tickLinesConnection = QObject::connect(&shell.log(), &LogBook::entryAdded, &shell.log(), [this](const QString &line) {
        // no cap: an error after thousands of lines is still the tick's error
        if (m_inTick)
            m_tickLines << line.mid(20); // without "dd.MM.yyyy hh:mm:ss "
    });
    // Each cause is kept once and in order of arrival, because StatusLine::outcome() prefers the
    // earliest one that is not throttling.
    m_tickFaultsConnection = QObject::connect(&shell.log(), &LogBook::faultReported, &shell.log(), [this](const QString &cause) {
        if (m_inTick && !m_tickFaults.contains(cause))
            m_tickFaults << cause;
    });
    m_dm.nerio().setNotice([this](const QString &line) { m_shell.writelogentry(line); });
    m_dm.setNotice([this](const QString &line) { m_shell.writelogentry(line); });
    // Texts cut to their column's width are told once per work step or tail pass.
    scheduler.setPassScope([this](const QString &name, const std::function<void()> &run) {
        // no database named yet: every step and pass would fail alike, every minute; the status line says what to do
        if (m_connectionProblem == ConnectionProblem::NotSetUp && !m_dm.nerio().isOpen())
            return;
        // Set before run(), so that progress texts coming from inside the step are shown with its
        // name.
        m_runningPart = name;
        showRunning({});
        // Has to stay in scope until run() returns, since it covers the whole step or pass under
        // this name.
        TDM2::TextCuts cuts(m_dm, name, [this](const QString &line) { m_shell.writelogentry(line); });
        run();
    });
    scheduler.setCredentialCheck([this] { return m_core.loadCredentials(); });
    m_parts->reports.setShowReportsPage([this] { emit m_shell.pageRequested(ProgramShell::PageReports); });
    m_parts->reports.setGridRefreshed([this] { emit m_shell.reportGridRefreshed(); });
    m_parts->feeds.setInvoiceFolder([this] { return m_shell.state().invoiceFolder; });
    m_parts->registerWork(scheduler);
}

ProgramServices::~ProgramServices()
{
    // a running connection test ends within its time-out; its answer goes nowhere
    for (QThread *t : std::as_const(m_connectionTests)) {
        // Cuts both finished handlers. The result callback is not called any more, and neither is
        // the one that would have removed and deleted the thread, so the wait and the delete are
        // done here.
        QObject::disconnect(t, nullptr, nullptr, nullptr);
        t->wait();
        delete t;
    }
    QObject::disconnect(m_tickLinesConnection);
    QObject::disconnect(m_tickFaultsConnection);
    // These callbacks capture this, while the database module and the progress sink go on existing
    // after this object.
    m_dm.nerio().setNotice(nullptr);
    m_dm.setNotice(nullptr);
    Progress::setSink(nullptr);
}

void ProgramServices::supportFilesCheck()
{
    // The build day is the date the information line shows.
    const QDate built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().date();
    m_service.Berichtsvorlagencheck(m_shell.state().folders.program, built);
}

std::optional<QString> ProgramServices::internetCheck()
{
    return m_service.checkinternetconnection();
}

// A newer version is announced, never downloaded or installed, and the program goes on working.
bool ProgramServices::updateCheck()
{
    // No value means there is nothing to announce. Both sides of the comparison are trimmed, as
    // hideUpdate() stores the version trimmed too.
    if (const std::optional<Service::UpdateInfo> info = m_service.updateCheck(QStringLiteral(NERIO_VERSION))) {
        // a notice the seller closed for this version stays closed; a newer version is shown again
        if (info->version.trimmed() != m_shell.ini().text(ProgramIni::UpdateHidden).trimmed())
            m_service.showUpdate(*info);
    }
    return false;
}

// Builds the text from the start time, the running part and the progress, leaving out what is
// empty. Step 7 of a tick begun at 14:05 gives "Durchlauf läuft (seit 14:05): Arbeitsschritt 7",
// followed by a comma and the progress if there is one.
void ProgramServices::showRunning(const QString &progress)
{
    // Drops one leading zero: "Arbeitsschritt07" captures 7 and "Arbeitsschritt10" captures 10.
    // Names of another form are shown as they are.
    static const QRegularExpression step(QStringLiteral("^Arbeitsschritt0?(\\d+)$"));
    const QRegularExpressionMatch m = step.match(m_runningPart);
    QString text = QStringLiteral("Durchlauf läuft (seit ") + m_tickStartedAt.toString(QStringLiteral("HH:mm")) + QLatin1Char(')');
    if (!m_runningPart.isEmpty())
        text += QStringLiteral(": ") + (m.hasMatch() ? QStringLiteral("Arbeitsschritt ") + m.captured(1) : m_runningPart);
    if (!progress.isEmpty())
        text += QStringLiteral(", ") + progress;
    emit m_shell.runProgress(text);
}

AmazonApi ProgramServices::chosenApi() const
{
    // The leading :: reaches the helper at the top; the bare name would find this member instead.
    return ::chosenApi(m_shell.ini());
}

void ProgramServices::followApiChoice()
{
    // the settings page stores the seller's choice in the ini; it takes effect here, between two ticks
    const AmazonApi chosen = chosenApi();
    if (chosen == m_core.api)
        return;
    // The context is changed first, because useGateways() is handed the context and not the
    // choice. Endpoints and credentials are not read again here; both clients got theirs at
    // construction.
    m_core.api = chosen;
    m_parts->useGateways(m_core);
    m_shell.writelogentry(QStringLiteral("Amazon-Schnittstelle gewechselt: ")
                          + (chosen == AmazonApi::SpApi ? QStringLiteral("Selling Partner API") : QStringLiteral("MWS")));
}

void ProgramServices::hideUpdate(const QString &version)
{
    m_shell.ini().setText(ProgramIni::UpdateHidden, version.trimmed());
}

void ProgramServices::closeConnections()
{
    m_dm.localSettings().close();
    m_dm.nerio().close();
}

LocalConfiguration ProgramServices::readLocalConfiguration(const QDateTime &now)
{
    LocalSettingsStore &store = m_dm.localSettings();
    // Set before each read, so the store follows the settings file the shell's state names at that
    // time.
    store.setFilePath(m_shell.state().folders.settingsFile);
    return store.readConfiguration(now);
}

bool ProgramServices::openNerioConnection(const ErpConnectionSettings &erp)
{
    // The driver name is read from the ini on each call, so a changed entry counts from the next
    // opening on.
    m_dm.nerio().configure(erp, m_shell.state().folders.program, m_shell.ini().text(ProgramIni::OdbcDriver));
    QString why;
    const bool ok = m_dm.nerio().open(&why);
    // Success empties the text, which matters beyond the display: the pass scope skips steps while
    // it equals NotSetUp, and endOfTick() puts it in front of the other causes.
    m_connectionProblem = ok ? QString() : ConnectionProblem::describe(why, erp, NerioConnection::ConnectTimeoutSecs);
    return ok;
}

namespace {
// A connection of its own: the program's connection keeps its stored settings and stays as it is. Touches
// nothing of the program (it may run on another thread).
struct ConnectionTest
{
    // All inputs are held by value, filled in on the calling thread. The worker thread therefore
    // reads neither the ini nor the shell's state.
    ErpConnectionSettings erp;
    QString folder;
    QString odbcDriver;
    NerioConnection::Encryption encryption;
    int timeoutSecs = NerioConnection::ConnectTimeoutSecs;

    bool run(QString *error) const
    {
        bool ok = false;
        QString why;
        {
            // Created, opened, closed and destroyed within this one call, and so on one thread: Qt
            // allows a database connection to be used only by the thread that created it.
            NerioConnection probe;
            probe.setEncryption(encryption);
            probe.setConnectTimeoutSecs(timeoutSecs);
            probe.configure(erp, folder, odbcDriver);
            ok = probe.open(&why);
            probe.close();
        }
        // error may be null if the caller wants no reason. The description gets the time-out this
        // test really used, not the default.
        if (!ok && error)
            *error = ConnectionProblem::describe(why, erp, timeoutSecs);
        return ok;
    }
};
} // namespace

ProgramServices::TestResult ProgramServices::testConnection(const ErpConnectionSettings &erp, QString *error)
{
    // Runs the test on the calling thread, which waits until the server answers or the time-out
    // ends. The time-out is the one the program's own connection currently has.
    const ConnectionTest test{erp, m_shell.state().folders.program, m_shell.ini().text(ProgramIni::OdbcDriver),
                              {m_shell.ini().text(ProgramIni::DbEncrypt), m_shell.ini().flag(ProgramIni::DbTrustServerCertificate)},
                              m_dm.nerio().connectTimeoutSecs()};
    return test.run(error) ? TestResult::Connected : TestResult::Failed;
}

void ProgramServices::startConnectionTest(const ErpConnectionSettings &erp, QObject *context,
                                          std::function<void(TestResult, const QString &)> done)
{
    const ConnectionTest test{erp, m_shell.state().folders.program, m_shell.ini().text(ProgramIni::OdbcDriver),
                              {m_shell.ini().text(ProgramIni::DbEncrypt), m_shell.ini().flag(ProgramIni::DbTrustServerCertificate)},
                              m_dm.nerio().connectTimeoutSecs()};
    // Shared by the worker and the finished handler, so it lives until the last of them is gone.
    // The worker writes it before finished is emitted and the handler reads it afterwards, so no
    // lock is needed.
    auto outcome = std::make_shared<std::pair<bool, QString>>(false, QString());
    QThread *thread = QThread::create([test, outcome] { outcome->first = test.run(&outcome->second); });
    // Listed before the start, so that connectionTestRunning() and the destructor know the thread
    // from the beginning.
    m_connectionTests << thread;
    QObject::connect(thread, &QThread::finished, context, [outcome, done = std::move(done)] {
        done(outcome->first ? TestResult::Connected : TestResult::Failed, outcome->second);
    });
    // The thread object itself is the receiver, and it belongs to the thread that called this
    // method. The list is therefore changed there and not on the worker.
    QObject::connect(thread, &QThread::finished, thread, [this, thread] {
        m_connectionTests.removeAll(thread);
        thread->deleteLater();
    });
    thread->start();
}

// Checks the name, creates the file with its tables and adds one settings row. why must point to a
// string, as every failure path writes to it.
bool ProgramServices::createEmbeddedDatabase(const QString &fileName, QString *why)
{
    const QString name = fileName.trimmed();
    try {
        SafeNames::require(name);
    } catch (const std::exception &) {
        *why = QStringLiteral("Bitte nur einen Dateinamen ohne Ordner angeben (zum Beispiel NerioTest.db)");
        return false;
    }
    const QString folder = m_shell.state().folders.program;
    const QString path = QDir(folder).absoluteFilePath(name);
    // This check stays outside the try block below: its handler deletes the file at path, which
    // must then be one created by this call.
    if (QFileInfo::exists(path)) {
        *why = QStringLiteral("Die Datei gibt es schon: ") + QDir::toNativeSeparators(path);
        return false;
    }
    try {
        // An exception destroys the query and this connection before the handler runs, so the file
        // is removed after both are gone.
        NerioConnection file;
        EmbeddedDatabase::prepare(file, folder, name);
        // the settings row as a new one on the settings page starts
        const QVariantMap defaults = TDM2::newRowDefaults(QStringLiteral("apiAmazonSettings"));
        // One question mark per default. Two defaults A and B give "(A, B) VALUES (?, ?)".
        QStringList marks;
        for (qsizetype i = 0; i < defaults.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery q(file.database());
        if (!q.prepare(QStringLiteral("INSERT INTO apiAmazonSettings (%1) VALUES (%2)")
                           .arg(defaults.keys().join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))))
            throw std::runtime_error(q.lastError().text().toStdString());
        // A QVariantMap runs through its values in key order, the same order in which keys()
        // returned the column names, so each value meets its own column.
        for (const QVariant &v : defaults)
            q.addBindValue(v);
        if (!q.exec())
            throw std::runtime_error(q.lastError().text().toStdString());
        // Ends the statement before its connection is closed.
        q.finish();
        file.close();
    } catch (const std::exception &e) {
        QFile::remove(path); // half a database would be taken for a whole one
        *why = QStringLiteral("Datenbankdatei nicht angelegt: ") + QString::fromUtf8(e.what());
        return false;
    }
    m_shell.writelogentry(QStringLiteral("Neue Datenbankdatei angelegt: ") + QDir::toNativeSeparators(path));
    return true;
}

void ProgramServices::schemaUpgrade()
{
    // Tables are created before they are checked, and the column widths are read last, when both
    // steps have had their chance to change the schema.
    m_checker.createMissingEmbeddedTables();
    m_checker.datenbankcheck();
    try {
        m_dm.loadColumnWidths();
    } catch (const std::exception &e) {
        // the widths of the table definitions stay; the next configuration run reads them again
        qCInfo(lcStorage).noquote() << "column widths not read:" << e.what();
    }
}

QString ProgramServices::invoiceLetter()
{
    return m_dm.invoiceLetter();
}

void ProgramServices::startScheduler()
{
    m_shell.scheduler().start();
}

void ProgramServices::storeShutdownTime(const QTime &time)
{
    LocalSettingsStore &store = m_dm.localSettings();
    // The store is left as it was found: one that was already open stays open for its other users,
    // one opened here is closed again.
    const bool wasOpen = store.isOpen();
    store.setFilePath(m_shell.state().folders.settingsFile);
    store.open();
    store.storeShutdownTime(time);
    if (!wasOpen)
        store.close();
}

void ProgramServices::endOfTick()
{
    // Cleared first, so that the summary entry written below is not collected as a line of the
    // tick and late progress no longer shows a running tick.
    m_inTick = false;
    const MwsCredentials &c = m_core.mws.credentials();
    QStringList missing;
    // Before the configuration has been loaded, empty credentials only mean that they were not
    // read yet, so none are reported.
    if (m_shell.state().scheduler.configurationLoaded) {
        const bool spapi = m_core.api == AmazonApi::SpApi;
        // The seller and marketplace ids are needed with both interfaces, the two keys with MWS
        // alone.
        const struct
        {
            const QString &value;
            const char *name;
            bool mwsOnly;
        } fields[] = {{c.sellerId, "MerchantID", false}, {c.marketplaceId, "MarketplaceID", false}, {c.accessKeyId, "AccessKeyID", true},
                      {c.secretKey, "SecretKey", true}};
        for (const auto &f : fields)
            if (f.value.trimmed().isEmpty() && !(spapi && f.mwsOnly))
                missing << QLatin1String(f.name);
        // with SP-API the app's LWA credentials stand where the MWS keys stood
        if (spapi && !m_core.spapi.tokens().credentials().missing().isEmpty())
            missing << m_core.spapi.tokens().credentials().missing().split(QStringLiteral(", "));
        // With MWS four means that every field is blank, which points to the closed database and
        // not to the seller's entries. A single blank SecretKey stays reported even when the
        // database is closed.
        if (missing.size() >= 4 && !m_dm.nerio().isOpen())
            missing.clear(); // without a database nothing could be read: that is the cause to name
    }
    // a database that could not be opened is the cause of everything else that failed
    if (!m_connectionProblem.isEmpty() && !m_dm.nerio().isOpen())
        m_tickFaults.prepend(StatusLine::databaseCause(m_connectionProblem, m_shell.state().erp));
    const QString result = StatusLine::outcome(m_tickLines, m_shell.state().erp, missing, m_tickFaults);
    m_tickLines.clear();
    m_tickFaults.clear();
    // Logged before refreshStatus(), because the status line takes the last run's result from the
    // log file. The time of Amazon's last answer comes from the client now in use.
    m_shell.writelogentry(StatusLine::endOfRunEntry(
        result, m_core.api == AmazonApi::SpApi ? m_core.spapi.lastAnswered() : m_core.mws.lastAnswered()));
    refreshStatus();
}

StatusSummary ProgramServices::statusSummary()
{
    // One reading of the clock serves both the file name and the queries, so around midnight the
    // log and the counts still belong to the same day.
    const QDateTime now = m_shell.clock().now();
    return StatusLine::read(m_dm, m_shell.log().fileNameFor(now.date()), now);
}

void ProgramServices::refreshStatus()
{
    emit m_shell.statusLineChanged(statusSummary());
}

void ProgramServices::reportCleanup()
{
    m_parts->reports.ClearAmazonReports();
}

LwaCredentials ProgramServices::storedLwaCredentials() const
{
    // Decrypts what the ini holds at this moment; the token client's own copy is not asked.
    const ProgramIni &ini = m_shell.ini();
    const SecretCipher &cipher = m_dm.cipher();
    return {cipher.decrypt(ini.text(ProgramIni::LwaClientId)), cipher.decrypt(ini.text(ProgramIni::LwaClientSecret)),
            cipher.decrypt(ini.text(ProgramIni::LwaRefreshToken))};
}

void ProgramServices::storeLwaCredentials(const LwaCredentials &c)
{
    ProgramIni &ini = m_shell.ini();
    const SecretCipher &cipher = m_dm.cipher();
    // Encrypted with the same cipher that storedLwaCredentials() and the constructor decrypt with.
    ini.setText(ProgramIni::LwaClientId, cipher.encrypt(c.clientId));
    ini.setText(ProgramIni::LwaClientSecret, cipher.encrypt(c.clientSecret));
    ini.setText(ProgramIni::LwaRefreshToken, cipher.encrypt(c.refreshToken));
    // The running client gets the plain values, so they apply without a restart.
    m_core.spapi.tokens().setCredentials(c);
}
