/*
 * Drives a ProgramShell through its start-up by direct calls and checks what a configuration run
 * does, logs and leaves on disk. Services are set first, then FormCreate() prepares the shell,
 * then each Timer1Timer() call is one run. Some tests use RecordingServices, which only notes the
 * steps in a list; the others use Harness, which joins the real services to a settings file in a
 * temporary folder and looks into that file over a database connection of its own. Time comes from
 * a ManualClock, so dates and shutdown moments are fixed values.
 */
#include "program/ProgramServices.h"
#include "shell/Clock.h"
#include "shell/FolderCleanup.h"
#include "shell/ProgramShell.h"
#include "shell/ShutdownTime.h"
#include "storage/TDM2.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Records which step of the run was called, in order.
class RecordingServices : public ShellServices
{
public:
    // Keeps a reference to the caller's list, not a copy. Tests append log lines and signals to
    // the same list, which puts service calls and visible effects into one order; the list has to
    // outlive this object.
    explicit RecordingServices(QStringList &calls) : m_calls(calls) {}
    bool connects = true;
    bool throwOnRead = false;
    bool badLetter = false;
    // Works only for steps that go through note(), which are schemaUpgrade and reportCleanup.
    // Reading the configuration and the invoice letter have switches of their own.
    QString throwIn; // a step that fails as a locked database would
    LocalConfiguration local;

    std::optional<QString> internetCheck() override
    {
        m_calls << QStringLiteral("internetCheck");
        // No value makes the shell show "KEIN INTERNET VERFÜGBAR" in its status panel; the run
        // goes on all the same.
        return std::nullopt;
    }
    void closeConnections() override { m_calls << QStringLiteral("closeConnections"); }
    LocalConfiguration readLocalConfiguration(const QDateTime &) override
    {
        // Noted before the throw, so a step that fails still appears in the list and a test can
        // see that it was reached.
        m_calls << QStringLiteral("readLocalConfiguration");
        if (throwOnRead)
            throw std::runtime_error("Einstellungsdatei kann nicht geöffnet werden");
        return local;
    }
    bool openNerioConnection(const ErpConnectionSettings &) override
    {
        m_calls << QStringLiteral("openNerioConnection");
        return connects;
    }
    void schemaUpgrade() override { note(QStringLiteral("schemaUpgrade")); }
    QString invoiceLetter() override
    {
        m_calls << QStringLiteral("invoiceLetter");
        if (badLetter)
            throw std::runtime_error("sysdat.KuerzelRechnung ist kein gültiger Ordnername: ../R");
        return QStringLiteral("R");
    }
    bool updateCheck() override
    {
        m_calls << QStringLiteral("updateCheck");
        return false;
    }
    void reportCleanup() override { note(QStringLiteral("reportCleanup")); }
    void startScheduler() override { m_calls << QStringLiteral("startScheduler"); }

private:
    void note(const QString &step)
    {
        // The order matters here too: the step is written down first and may fail after that.
        m_calls << step;
        if (step == throwIn)
            throw std::runtime_error("database is locked Unable to fetch row");
    }
    QStringList &m_calls;
};

// Creates a file of one byte with a given modification time, and the folders above it if they are
// missing. A failed check inside leaves only this helper, not the test that called it.
void touch(const QString &path, const QDateTime &modified)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // The time is set on a second opening because the first one buffers its byte until close(),
    // and that write would set the time to now again. ReadWrite does not empty the file as
    // WriteOnly does.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The order of the members is the order of construction: the shell needs the clock and the
// folders, the services need the shell and the database module. They are destroyed in reverse, so
// the temporary folders go after everything that may have a file open in them.
struct Harness
{
    QTemporaryDir home;
    QTemporaryDir keys;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    ProgramShell shell{ProgramFolders::at(home.path()), clock};
    TDM2 dm{keys.path() + QStringLiteral("/settings.key")};
    ProgramServices services{shell, dm};
    QStringList log;

    Harness()
    {
        shell.log().setRunPendingEvents(false);
        // Cuts the first 20 characters, the part before the message, so that tests compare the
        // text alone.
        QObject::connect(&shell.log(), &LogBook::entryAdded, [this](const QString &line) { log << line.mid(20); });
        shell.setServices(&services);
        shell.FormCreate();
    }
    // Reads and writes the settings file past the program's own store, so a test sees what is on
    // disk and not what the program remembers. SQLite creates a missing file on opening, which
    // lets a test build an old settings file before the first run. A SELECT that fails shows in
    // next() returning false.
    QSqlQuery query(const QString &sql)
    {
        const QString name = QStringLiteral("peek");
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(shell.state().folders.settingsFile);
        if (!db.isOpen())
            db.open();
        QSqlQuery q(db);
        q.exec(sql);
        return q;
    }
    // Connection names belong to the whole process. Without the removal the next Harness would
    // find "peek" still open on the folder of this one.
    ~Harness() { QSqlDatabase::removeDatabase(QStringLiteral("peek")); }
};

} // namespace

class TestConfigurationRun : public QObject
{
    Q_OBJECT

private slots:
    void waitsWhileOtherWorkHoldsTheGate()
    {
        Harness h;
        {
            // The gate is held as long as this object lives, so the closing brace of the block
            // frees it.
            const auto tick = h.shell.gate().tryEnter(QStringLiteral("Automatiktimer"));
            h.shell.Timer1Timer();
            QVERIFY(h.log.isEmpty());
            // The run that found the gate taken is put off, not dropped: the timer will call
            // again.
            QVERIFY(h.shell.timer1().isActive()); // armed again
        }
        // Takes back the timer the first call armed, so the run below comes from the direct call
        // alone.
        h.shell.timer1().stop();
        h.shell.Timer1Timer();
        QVERIFY(h.log.contains(QStringLiteral("Konfiguration wird gelesen")));
    }

    void runsItsStepsInOrder_data()
    {
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QStringList>("expected");
        // The list shows what depends on what: old connections are closed before the settings are
        // read, the database is opened with those settings, and schema and invoice letter come
        // only after it is open. The invoice letter is also needed before the invoice path can be
        // logged.
        QTest::newRow("database reachable")
            << true
            << QStringList{"internetCheck", "log:Konfiguration wird gelesen", "closeConnections",
                           "readLocalConfiguration", "openNerioConnection", "schemaUpgrade", "invoiceLetter",
                           "updateCheck", "log:Programmpfad: ", "log:Datenpfad: ", "log:Rechnungenpfad: ",
                           "reportCleanup", "startScheduler", "servicePagesHidden"};
        // Without a database everything from the schema upgrade to the report clean-up is left
        // out, and page 2 is requested. The scheduler starts in both cases.
        QTest::newRow("database unreachable")
            << false
            << QStringList{"internetCheck", "log:Konfiguration wird gelesen", "closeConnections",
                           "readLocalConfiguration", "openNerioConnection",
                           "log:Keine Verbindung zur Datenbank, Einstellungen prüfen", "page:2", "startScheduler",
                           "servicePagesHidden"};
    }
    void runsItsStepsInOrder()
    {
        QFETCH(bool, connects);
        QFETCH(QStringList, expected);
        QTemporaryDir home;
        ManualClock clock(QDateTime(QDate(2024, 5, 5), QTime(10, 0)));
        ProgramShell shell(ProgramFolders::at(home.path()), clock);
        shell.log().setRunPendingEvents(false);
        QStringList calls;
        RecordingServices services(calls);
        services.connects = connects;
        shell.setServices(&services);
        connect(&shell.log(), &LogBook::entryAdded, this, [&calls](const QString &line) {
            const QString text = line.mid(20);
            // Keeps a message only up to its first colon and blank, because the paths behind it
            // change with each temporary folder: "Programmpfad: /tmp/x/" has its colon at 12 and
            // becomes "log:Programmpfad: " from the first 14 characters.
            const int colon = text.indexOf(QStringLiteral(": "));
            calls << QStringLiteral("log:") + (colon > 0 ? text.left(colon + 2) : text);
        });
        connect(&shell, &ProgramShell::pageRequested, this,
                [&calls](int page) { calls << QStringLiteral("page:%1").arg(page); });
        connect(&shell, &ProgramShell::servicePagesHidden, this,
                [&calls] { calls << QStringLiteral("servicePagesHidden"); });
        QSignalSpy panel(&shell, &ProgramShell::statusPanelChanged);

        shell.FormCreate();
        shell.Timer1Timer();

        QCOMPARE(calls, expected);
        QCOMPARE(panel.count(), 1);
        QCOMPARE(panel.at(0).at(1).toString(), QStringLiteral("KEIN INTERNET VERFÜGBAR"));
        // Loaded means that the settings were read, not that the database answered: it holds for
        // both rows. Timer 1 rests afterwards, so a finished run does not repeat by itself.
        QVERIFY(shell.state().scheduler.configurationLoaded);
        QVERIFY(!shell.timer1().isActive());
    }

    // A settings file that is no database: logged, left byte for byte as it is, and the scheduler runs
    // (tail and shutdown check), so the program neither sits idle nor misses its shutdown time.
    void aCorruptSettingsFileStillStartsTheScheduler()
    {
        Harness h;
        const QByteArray garbage = QByteArray("kein SQLite\0") + QByteArray(5000, 'z');
        {
            QFile f(h.shell.state().folders.settingsFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        h.shell.Timer1Timer();
        QVERIFY(h.shell.scheduler().timer2().isActive());
        QVERIFY(!h.shell.state().scheduler.configurationLoaded);
        bool logged = false;
        // Only the start of the message is compared. "QTimer / " is the class name the exception
        // sink puts in front, so the error went through the sink and not through a log call of the
        // step itself.
        for (const QString &l : h.log)
            logged = logged || (l.startsWith(QStringLiteral("QTimer / Einstellungsdatei kann nicht")));
        QVERIFY2(logged, qPrintable(h.log.join(QLatin1Char('\n'))));
        h.log.clear();
        // Timer 2 is active, but with no configuration loaded its tick must not report the
        // automatic work as triggered.
        h.shell.scheduler().Timer2Timer();
        QVERIFY(!h.log.contains(QStringLiteral("Automatiktimer ausgelöst ")));
        QFile f(h.shell.state().folders.settingsFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }

    // An error of the run (settings that cannot be read, a database another program holds locked) is logged
    // at the sink and the scheduler starts all the same: the next tick or configuration run tries again.
    void anErrorOfTheRunStillStartsTheScheduler_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("logged");
        QTest::newRow("settings unreadable") << QStringLiteral("readLocalConfiguration")
                                             << QStringLiteral("QTimer / Einstellungsdatei kann nicht geöffnet werden");
        QTest::newRow("schema upgrade") << QStringLiteral("schemaUpgrade")
                                        << QStringLiteral("QTimer / database is locked Unable to fetch row");
        QTest::newRow("report clean-up") << QStringLiteral("reportCleanup")
                                         << QStringLiteral("QTimer / database is locked Unable to fetch row");
    }
    void anErrorOfTheRunStillStartsTheScheduler()
    {
        QFETCH(QString, failing);
        QFETCH(QString, logged);
        QTemporaryDir home;
        ManualClock clock;
        ProgramShell shell(ProgramFolders::at(home.path()), clock);
        shell.log().setRunPendingEvents(false);
        QStringList calls;
        RecordingServices services(calls);
        // Both switches are set from the same name. For readLocalConfiguration only the first one
        // acts, since that step never compares its name with throwIn; for the other two only the
        // second does.
        services.throwOnRead = failing == QLatin1String("readLocalConfiguration");
        services.throwIn = failing;
        shell.setServices(&services);
        QSignalSpy log(&shell.log(), &LogBook::entryAdded);
        shell.FormCreate();
        shell.Timer1Timer();
        // The scheduler is started after the failed step and is the last service call, whichever
        // step threw.
        QCOMPARE(calls.last(), QStringLiteral("startScheduler"));
        // The error is also the last log entry: nothing is logged after it.
        QCOMPARE(log.last().at(0).toString().mid(20), logged);
        if (services.throwOnRead) { // tail and shutdown check only: no configuration loaded
            QVERIFY(!calls.contains(QStringLiteral("openNerioConnection")));
            QVERIFY(!shell.state().scheduler.configurationLoaded);
        }
    }

    void shutdownMoment_data()
    {
        QTest::addColumn<QTime>("stored");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expected");
        const QDate d(2024, 5, 5);
        // The moment is the next time the clock shows the stored time: today if that is still
        // ahead, otherwise tomorrow. At 21:00 a stored 22:00 means tonight, at 23:30 it means the
        // next evening.
        QTest::newRow("later today") << QTime(22, 0) << QDateTime(d, QTime(21, 0)) << QDateTime(d, QTime(22, 0));
        QTest::newRow("started after it") << QTime(22, 0) << QDateTime(d, QTime(23, 30))
                                          << QDateTime(d.addDays(1), QTime(22, 0));
        // Equal counts as past. Were it taken as today, a program started at 18:30:00 would be due
        // to end at once.
        QTest::newRow("exactly at it") << QTime(18, 30) << QDateTime(d, QTime(18, 30))
                                       << QDateTime(d.addDays(1), QTime(18, 30));
        // The moment has whole seconds: 18:30:05.999 becomes 18:30:05, cut and not rounded up to
        // :06.
        QTest::newRow("milliseconds dropped") << QTime(18, 30, 5, 999) << QDateTime(d, QTime(18, 0))
                                              << QDateTime(d, QTime(18, 30, 5));
    }
    void shutdownMoment()
    {
        QFETCH(QTime, stored);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expected);
        QCOMPARE(ShutdownTime::moment(stored, now), expected);
        // Midnight is the mark for "no shutdown time", so 00:00 cannot be used as a real one.
        QVERIFY(!ShutdownTime::isSet(QTime(0, 0)));
    }

    void firstStartCreatesTheSettingsFile()
    {
        Harness h;
        // Log and temp folder exist before any run: FormCreate() made them, called by the Harness
        // constructor.
        QVERIFY(QDir(h.shell.state().folders.log).exists());
        QVERIFY(QDir(h.shell.state().folders.temp).exists());
        // Moved away from the 10:00 of the Harness so that the last run written below can be
        // traced to the clock: first start on 5 May at 23:30, stored value 4 May at 23:30, exactly
        // one day earlier.
        h.clock.setNow(QDateTime(QDate(2024, 5, 5), QTime(23, 30)));
        h.shell.Timer1Timer();

        // The settings file can hold a password, so nobody but its owner may read or write it,
        // from the first run on.
        const QFile::Permissions perms = QFile::permissions(h.shell.state().folders.settingsFile);
        QCOMPARE(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QSqlQuery q = h.query(QStringLiteral("SELECT Mandant, SQLDRIVER, SQLSERVER FROM LOCALSYSDAT"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("Mandant01"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("MSSQLOLEDB"));
        QVERIFY(q.value(2).toString().isEmpty());
        QVERIFY(!q.next());
        QSqlQuery t = h.query(QStringLiteral("SELECT Automatik, INTERVALL, LETZTERLAUF, AUTOMATISCHBEENDENUM FROM PTIMER"));
        QVERIFY(t.next());
        QCOMPARE(t.value(0).toInt(), 0);
        QCOMPARE(t.value(1).toInt(), 30);
        QCOMPARE(t.value(2).toString(), QStringLiteral("2024-05-04 23:30:00.000"));
        QCOMPARE(LocalSettingsStore::timeOfDay(t.value(3)), QTime(0, 0));
        QVERIFY(!t.next());
        QCOMPARE(h.shell.state().scheduler.shutdownTime, QTime(0, 0));
        // The MSSQLOLEDB default has no server: the connection fails and the run goes on.
        QVERIFY(h.log.contains(QStringLiteral("Keine Verbindung zur Datenbank, Einstellungen prüfen")));
        // With no data path stored, the program folder serves as data folder, and the export
        // folder is created there.
        QCOMPARE(h.shell.state().dataFolder, h.shell.state().folders.program);
        QVERIFY(QDir(h.shell.state().folders.program + QStringLiteral("ExportAmazonArtikel")).exists());

        // A second run finds its rows and adds none.
        h.shell.Timer1Timer();
        QSqlQuery n = h.query(QStringLiteral("SELECT (SELECT count(*) FROM LOCALSYSDAT), (SELECT count(*) FROM PTIMER)"));
        QVERIFY(n.next());
        QCOMPARE(n.value(0).toInt(), 1);
        QCOMPARE(n.value(1).toInt(), 1);
    }

    void storedShutdownTimeSetsTheMoment()
    {
        Harness h;
        h.shell.Timer1Timer();
        // The store is opened for this one change and closed again before the next run uses the
        // same file. The first run was needed to create the row that is changed.
        h.dm.localSettings().open();
        h.dm.localSettings().storeShutdownTime(QTime(22, 0));
        h.dm.localSettings().close();
        // The clock now stands after the stored 22:00, so the moment falls on the next day, 6 May.
        h.clock.setNow(QDateTime(QDate(2024, 5, 5), QTime(23, 30)));
        h.shell.Timer1Timer();
        QCOMPARE(h.shell.state().scheduler.shutdownTime, QTime(22, 0));
        QCOMPARE(h.shell.state().scheduler.shutdownMoment, QDateTime(QDate(2024, 5, 6), QTime(22, 0)));
        QSqlQuery q = h.query(QStringLiteral("SELECT Automatik FROM PTIMER"));
        QVERIFY(q.next());
        // A first start writes 0 here. With a shutdown time stored the value is 1.
        QCOMPARE(q.value(0).toInt(), 1);
    }

    // A stored shutdown time that is no time (or an absurd number) reads as "never", with a log line.
    void storedShutdownTimes_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QTime>("expected");
        QTest::addColumn<bool>("logged");
        QTest::newRow("time text") << "1899-12-30 18:30:00.000" << QTime(18, 30) << false;
        // A number is read as a fraction of a day: 0.75 * 24 hours = 18:00. The date in front of a
        // time text plays no part, as the row above shows.
        QTest::newRow("day fraction") << "0.75" << QTime(18, 0) << false;
        QTest::newRow("1e300") << "1e300" << QTime(0, 0) << true;
        QTest::newRow("NaN") << "nan" << QTime(0, 0) << true;
        // Text such as nan or -inf can also be read as a floating-point number, so being a number
        // is not enough: the value has to be finite and sensible before it becomes a time.
        QTest::newRow("infinite") << "-inf" << QTime(0, 0) << true;
        QTest::newRow("words") << "halb sieben" << QTime(0, 0) << true;
    }
    void storedShutdownTimes()
    {
        QFETCH(QString, stored);
        QFETCH(QTime, expected);
        QFETCH(bool, logged);
        Harness h;
        h.shell.Timer1Timer(); // creates the file and its rows
        h.query(QStringLiteral("UPDATE PTIMER SET AUTOMATISCHBEENDENUM='%1'").arg(stored));
        // Closed so that the test's connection keeps no hold on the file during the next run;
        // query() opens it again when needed.
        QSqlDatabase::database(QStringLiteral("peek")).close();
        h.log.clear();
        h.shell.Timer1Timer();
        QCOMPARE(h.shell.state().scheduler.shutdownTime, expected);
        QCOMPARE(h.log.contains(QStringLiteral("Abschaltzeit nicht lesbar, Programm wird nicht automatisch beendet")), logged);
    }

    void olderSettingsFilesAreUpgraded()
    {
        Harness h;
        {
            // Builds the timer table as it was without the AUTOMATISCHBEENDENUM column. The run
            // has to add the column and keep the row.
            QSqlQuery q = h.query(QStringLiteral("CREATE TABLE PTIMER (Automatik INTEGER NOT NULL PRIMARY KEY, "
                                                 "LETZTERLAUF DATETIME, INTERVALL INTEGER)"));
            h.query(QStringLiteral("INSERT INTO PTIMER VALUES (0, '2020-01-01 00:00:00.000', 30)"));
            h.query(QString::fromLatin1(LocalSettingsStore::CreateLocalSysdat));
            h.query(QStringLiteral("INSERT INTO LOCALSYSDAT (Mandant, SQLSERVER, SQLPASSWORT, SQLDRIVER) "
                                   "VALUES ('mandant01', 'alt', 'klar', 'SQLNCLI11')"));
            QSqlDatabase::database(QStringLiteral("peek")).close();
        }
        h.shell.Timer1Timer();

        QCOMPARE(h.shell.state().scheduler.shutdownTime, QTime(0, 0));
        QSqlQuery cols = h.query(QStringLiteral("SELECT AUTOMATISCHBEENDENUM FROM PTIMER"));
        QVERIFY(cols.next());
        // The added column is NULL in the old row, not 00:00. Both read as "never", which is why
        // the shutdown time above is midnight.
        QVERIFY(cols.value(0).isNull());
        // The row in other letter case is not ours: "Mandant01" is added and used.
        QSqlQuery rows = h.query(QStringLiteral("SELECT Mandant, SQLDRIVER FROM LOCALSYSDAT ORDER BY Mandant"));
        QStringList keys;
        while (rows.next())
            keys << rows.value(0).toString() + QLatin1Char('=') + rows.value(1).toString();
        // The names are compared with regard to case, so the old row keeps its driver and the new
        // one gets the defaults. Capital M sorts before small m, which gives this order.
        QCOMPARE(keys, (QStringList{"Mandant01=MSSQLOLEDB", "mandant01=SQLNCLI11"}));
        QCOMPARE(h.shell.state().erp.driver, QStringLiteral("MSSQLOLEDB"));
        QVERIFY(h.shell.state().erp.server.isEmpty());
        // the Windows login an older file had no column for: not chosen, and kept once chosen
        cols.finish(); // no read of the test's own holds the file while the program writes it
        rows.finish();
        {
            QSqlQuery added = h.query(QStringLiteral("SELECT WINDOWSANMELDUNG FROM LOCALSYSDAT"));
            // The statement names the column, so getting a row at all proves that the run has
            // added it.
            QVERIFY(added.next());
        }
        QVERIFY(!h.shell.state().erp.windowsLogin);
        ErpConnectionSettings erp = h.shell.state().erp;
        erp.windowsLogin = true;
        h.dm.localSettings().storeConnection(erp);
        QVERIFY(h.dm.localSettings().readConfiguration(QDateTime(QDate(2024, 5, 5), QTime(10, 0))).erp.windowsLogin);
    }

    void passwordIsStoredEncrypted()
    {
        Harness h;
        h.shell.Timer1Timer();
        LocalSettingsStore &store = h.dm.localSettings();
        store.open();
        // Copied before the password is changed in the file: the row saved later is this copy with
        // two fields replaced. Dereferencing relies on the run above having created Mandant01.
        LocalSettingsRow row = *store.findRow(QStringLiteral("Mandant01"));
        // A clear-text password written by hand is read as it is...
        h.query(QStringLiteral("UPDATE LOCALSYSDAT SET SQLPASSWORT='g;eheim}' WHERE Mandant='Mandant01'"));
        QCOMPARE(store.findRow(QStringLiteral("Mandant01"))->password, QStringLiteral("g;eheim}"));
        // ...and encrypted at the next save.
        row.password = QStringLiteral("g;eheim}");
        // Saves an empty driver on purpose. It reads back as SQLOLEDB, while a newly created row
        // gets MSSQLOLEDB: an empty field and a missing row have different defaults.
        row.driver = QString();
        store.postRow(row);
        store.close();
        QSqlQuery q = h.query(QStringLiteral("SELECT SQLPASSWORT FROM LOCALSYSDAT WHERE Mandant='Mandant01'"));
        QVERIFY(q.next());
        // Looks for a part of the password, so a text that hides only its first or last character
        // would fail too.
        QVERIFY(!q.value(0).toString().contains(QStringLiteral("eheim")));
        QVERIFY(SecretCipher::isEncrypted(q.value(0).toString()));

        h.shell.Timer1Timer();
        // A full round trip: the run reads the encrypted text from the file and gets the password
        // back, with the ; and } that have a meaning of their own in connection strings.
        QCOMPARE(h.shell.state().erp.password, QStringLiteral("g;eheim}"));
        QCOMPARE(h.shell.state().erp.driver, QStringLiteral("SQLOLEDB")); // empty driver
        // Without the key the stored text is useless.
        SecretCipher otherKey(h.keys.path() + QStringLiteral("/other.key"));
        bool ok = true;
        // A wrong key is reported through ok and gives an empty text, not garbled characters that
        // could be taken for a password.
        QCOMPARE(otherKey.decrypt(q.value(0).toString(), &ok), QString());
        QVERIFY(!ok);
    }

    void oldTempAndLogFilesAreDeleted()
    {
        Harness h;
        const QDate today = h.clock.today();
        const QString log = h.shell.state().folders.log;
        const QString temp = h.shell.state().folders.temp;
        // The two files lie on either side of the limit. With today at 5 May the cutoff is 22
        // April 00:00: 21 April 23:59:59 is one second too old and goes, 22 April 00:00 is exactly
        // on it and stays.
        touch(log + QStringLiteral("old.txt"), QDateTime(today.addDays(-14), QTime(23, 59, 59)));
        touch(log + QStringLiteral("keep.txt"), QDateTime(today.addDays(-13), QTime(0, 0)));
        // The temp folder is cleaned below its top level too, and there as well by the age of each
        // file.
        touch(temp + QStringLiteral("sub/old.enc"), QDateTime(today.addDays(-20), QTime(12, 0)));
        touch(temp + QStringLiteral("sub/new.enc"), QDateTime(today, QTime(9, 0)));

        h.shell.Timer1Timer();

        QVERIFY(!QFile::exists(log + QStringLiteral("old.txt")));
        QVERIFY(QFile::exists(log + QStringLiteral("keep.txt")));
        QVERIFY(!QFile::exists(temp + QStringLiteral("sub/old.enc")));
        QVERIFY(QFile::exists(temp + QStringLiteral("sub/new.enc")));
        // Thirteen days back across the end of a leap-year February: one day leads from 1 March to
        // the 29th, twelve more to the 17th.
        QCOMPARE(FolderCleanup::cutoffFor(QDate(2024, 3, 1)), QDateTime(QDate(2024, 2, 17), QTime(0, 0)));
    }

    // A download a killed run left unfinished can never be read (its key died with the process): the first
    // configuration run removes it, whatever its age; a repeated run leaves what this process may be writing.
    void unfinishedDownloadsGoAtTheStart()
    {
        Harness h;
        const QString temp = h.shell.state().folders.temp;
        touch(temp + QStringLiteral("Download_a1B2c3.part"), QDateTime(h.clock.today(), QTime(9, 0)));
        touch(temp + QStringLiteral("keep.enc"), QDateTime(h.clock.today(), QTime(9, 0)));
        h.shell.Timer1Timer();
        QVERIFY(!QFile::exists(temp + QStringLiteral("Download_a1B2c3.part")));
        QVERIFY(QFile::exists(temp + QStringLiteral("keep.enc")));
        // Made after the first run and named like the file that was removed. Only the number of
        // the run differs, so this shows that the removal happens once per process.
        touch(temp + QStringLiteral("Download_x9Y8z7.part"), QDateTime(h.clock.today(), QTime(9, 30)));
        h.shell.Timer1Timer();
        QVERIFY(QFile::exists(temp + QStringLiteral("Download_x9Y8z7.part")));
    }

    void dataFoldersFollowTheStoredPath_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expectedData"); // relative to the temporary folder
        QTest::addColumn<QString>("expectedReceipts");
        QTest::newRow("empty") << QString() << QStringLiteral("home/") << QStringLiteral("home/BelegePDF/");
        QTest::newRow("with separator") << QStringLiteral("daten/") << QStringLiteral("daten/")
                                        << QStringLiteral("daten/BelegePDF/");
        // The folder part of the path: a path without a final separator names something inside its folder.
        QTest::newRow("without separator") << QStringLiteral("daten") << QStringLiteral("daten/")
                                           << QStringLiteral("BelegePDF/");
        // The two folders come from the same path in different ways. The data folder is the whole
        // path with a separator added; the receipts folder hangs on the part up to the last
        // separator, so daten/nerio.mdb gives daten/BelegePDF/.
        QTest::newRow("a file in the data folder") << QStringLiteral("daten/nerio.mdb")
                                                   << QStringLiteral("daten/nerio.mdb/") << QStringLiteral("daten/BelegePDF/");
    }
    void dataFoldersFollowTheStoredPath()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expectedData);
        QFETCH(QString, expectedReceipts);
        QTemporaryDir base;
        const QString root = base.path() + QLatin1Char('/');
        QDir().mkpath(root + QStringLiteral("home"));
        ManualClock clock;
        ProgramShell shell(ProgramFolders::at(root + QStringLiteral("home")), clock);
        shell.log().setRunPendingEvents(false);
        QStringList calls;
        RecordingServices services(calls);
        // An empty path has to stay empty to mean "not set". Joined to root it would be a path of
        // its own, and the fallback to the program folder would go untested.
        services.local.dataPath = stored.isEmpty() ? stored : root + stored;
        shell.setServices(&services);
        shell.FormCreate();
        shell.Timer1Timer();

        QCOMPARE(shell.state().dataFolder, root + expectedData);
        QCOMPARE(shell.state().receiptsFolder, root + expectedReceipts);
        // The invoice folder is the receipts folder plus the letter the service returned, here R.
        QCOMPARE(shell.state().invoiceFolder, root + expectedReceipts + QStringLiteral("R/"));
        QVERIFY(QDir(root + expectedReceipts).exists());
        QVERIFY(QDir(root + expectedData + QStringLiteral("ExportAmazonArtikel")).exists());
        QVERIFY(!QDir(shell.state().invoiceFolder).exists()); // only derived
    }

    // A letter that cannot name a folder is refused and logged; everything else starts as usual.
    void aBadInvoiceLetterLeavesOnlyTheInvoiceFolderUnset()
    {
        QTemporaryDir home;
        ManualClock clock;
        ProgramShell shell(ProgramFolders::at(home.path()), clock);
        shell.log().setRunPendingEvents(false);
        QStringList calls;
        connect(&shell.log(), &LogBook::entryAdded, this, [&calls](const QString &line) { calls << QStringLiteral("log:") + line.mid(20); });
        RecordingServices services(calls);
        services.badLetter = true;
        shell.setServices(&services);
        shell.FormCreate();
        shell.Timer1Timer();
        // The message carries no "QTimer / " in front, so it was caught at this step and not at
        // the sink. That is why the clean-up after it still runs and the configuration counts as
        // loaded.
        QVERIFY(calls.contains(QStringLiteral("log:sysdat.KuerzelRechnung ist kein gültiger Ordnername: ../R")));
        QVERIFY(calls.contains(QStringLiteral("startScheduler")));
        QVERIFY(calls.contains(QStringLiteral("reportCleanup")));
        QVERIFY(shell.state().scheduler.configurationLoaded);
        // Left empty instead of being built from "../R", which would lead out of the receipts
        // folder. The path line is logged all the same.
        QVERIFY(shell.state().invoiceFolder.isEmpty());
        QVERIFY(calls.contains(QStringLiteral("log:Rechnungenpfad: ")));
    }

    void changelogIsShownOncePerNewFile()
    {
        Harness h;
        QSignalSpy shown(&h.shell, &ProgramShell::changelogRequested);
        const QString file = h.shell.state().folders.program + QStringLiteral("changelog.txt");
        touch(file, QDateTime(QDate(2024, 5, 1), QTime(8, 0)));
        h.shell.Timer1Timer();
        h.shell.Timer1Timer();
        // Two runs over the same file ask for it once: the second finds the date the first one
        // stored.
        QCOMPARE(shown.count(), 1);
        // An older replacement counts as new too.
        touch(file, QDateTime(QDate(2023, 1, 1), QTime(8, 0)));
        h.shell.Timer1Timer();
        QCOMPARE(shown.count(), 2);
        // What is remembered is the file's own modification time, not the time of showing. A run
        // compares for a difference and not for "later", so going back from 2024 to 2023 shows the
        // file again.
        QCOMPARE(h.shell.ini().changelogDate(), QDateTime(QDate(2023, 1, 1), QTime(8, 0)));
    }

    void exceptionSinkWritesClassAndMessage()
    {
        Harness h;
        // The sink joins class and message with " / ". Other tests here rely on that form when
        // they look for "QTimer / ".
        h.shell.ApplicationEvents1Exception(QStringLiteral("TTimer"), QStringLiteral("kaputt"));
        QCOMPARE(h.log.last(), QStringLiteral("TTimer / kaputt"));
    }
};

QTEST_GUILESS_MAIN(TestConfigurationRun)
#include "tst_configurationrun.moc"
