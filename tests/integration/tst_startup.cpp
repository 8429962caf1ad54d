// Starts the real executable in an empty program folder, then a second instance beside it.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Maps each file below root, hidden ones included, to its modification time and its bytes in hex.
// Both parts matter: a file rewritten with the same content still differs in its time, so two
// equal maps mean no file was added, removed, changed or touched. Folders themselves are not
// recorded.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile f(it.filePath());
        f.open(QIODevice::ReadOnly);
        files.insert(it.filePath(), QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch()) + QLatin1Char('/')
                                        + QString::fromLatin1(f.readAll().toHex()));
    }
    return files;
}

// A program folder of its own, with the instance lock and the settings key kept apart from any
// other running copy.
struct ProgramFolder
{
    // The folders are deleted when this object goes out of scope, so it has to outlive the
    // processes that run in it.
    QTemporaryDir home;
    // Lies outside home, so what a process puts into its temporary folder never shows up in a
    // snapshot of home.
    QTemporaryDir lockDir;
    QTemporaryDir config;
    QProcessEnvironment env() const
    {
        // The service host on loopback, where nothing listens: no request leaves the machine.
        QFile ini(home.filePath(QStringLiteral("NerioMarkt.ini")));
        // Written only when missing, so a repeated call keeps the file as it is. Call env() before
        // starting a program, since the file has to be there when the program looks for its host.
        // The file is flushed and closed when ini leaves scope.
        if (!ini.exists() && ini.open(QIODevice::WriteOnly))
            ini.write("[Service]\nHost=https://127.0.0.1:9\n");
        // Starts from the inherited environment so that search and library paths still work; the
        // inserts below replace inherited values of the same name.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("NERIOMARKT_HOME"), home.path());
        e.insert(QStringLiteral("TMPDIR"), lockDir.path());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // Lets the programs draw without a display, as on a build machine.
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return e;
    }
};

// Gives an empty string while the file is missing, so a test can poll for a log that the program
// has not created yet.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

// Every test builds its own ProgramFolder, so none depends on what another left behind. The
// programs come from NERIO_BIN_DIR and must be built first.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void firstStartAndSecondInstance()
    {
        ProgramFolder f;
        const QTemporaryDir &home = f.home;
        // Both instances get this same environment, so the second one meets the lock of the first.
        const QProcessEnvironment env = f.env();
        const QString exe = QStringLiteral(NERIO_BIN_DIR "/NerioMarkt");

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(exe, {});
        QVERIFY(first.waitForStarted());

        const QString logFile = home.path() + QStringLiteral("/log/")
                                + QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) + QStringLiteral(".txt");
        // The folder holds nothing but the ini file, so the start is expected to end up without a
        // database. The macro reads the log again on each try, for up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(QStringLiteral("Keine Verbindung zur Datenbank")), 30000);
        const QString log = readAll(logFile);
        QVERIFY(log.indexOf(QStringLiteral("Programm startet")) < log.indexOf(QStringLiteral("Konfiguration wird gelesen")));
        QVERIFY(QDir(home.path() + QStringLiteral("/temp")).exists());
        const QString settings = home.path() + QStringLiteral("/NerioMarktSettings.db");
        QVERIFY(QFile::exists(settings));
        // Masks out the two read bits; an empty result means that neither the group nor others can
        // read the settings.
        QCOMPARE(QFile::permissions(settings) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // Gives the first instance time to finish its last writes. A late one would look like a
        // change made by the second instance.
        QTest::qWait(300);

        const auto before = snapshot(home.path());
        QProcess second;
        second.setProcessEnvironment(env);
        QElapsedTimer took;
        took.start();
        second.start(exe, {});
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(took.elapsed() < 10000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY(QString::fromLocal8Bit(second.readAllStandardError()).contains(QStringLiteral("NerioShops wurde bereits gestartet")));
        // The refused instance must leave no trace, not even a line in the log that the first one
        // is writing.
        QCOMPARE(snapshot(home.path()), before);
        QCOMPARE(first.state(), QProcess::Running);

        // Asks the program to end instead of killing it, so this also checks that it closes on
        // request within ten seconds.
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    void demoFolderConnectsToItsEmbeddedDatabase()
    {
        ProgramFolder f;
        const QTemporaryDir &home = f.home;
        const QProcessEnvironment env = f.env();

        QProcess setup;
        setup.setProcessEnvironment(env);
        setup.start(QStringLiteral(NERIO_BIN_DIR "/nerio-demo-setup"), {home.path()});
        QVERIFY(setup.waitForFinished(30000));
        QCOMPARE(setup.exitCode(), 0);

        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(NERIO_BIN_DIR "/NerioMarkt"), {});
        QVERIFY(app.waitForStarted());
        const QString logFile = home.path() + QStringLiteral("/log/")
                                + QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) + QStringLiteral(".txt");
        // The checks below share a single read of the log, so the wait is for this entry and the
        // others must be there by then.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(QStringLiteral("Rechnungenpfad: ")), 30000);
        const QString log = readAll(logFile);
        QVERIFY(log.contains(QStringLiteral("Programmpfad: ")));
        QVERIFY(log.contains(QStringLiteral("Datenpfad: ")));
        QVERIFY(log.contains(QStringLiteral("/BelegePDF/R/")));
        // The first test waits for this very message in a folder without a database; its absence
        // here shows that the prepared one was reached.
        QVERIFY(!log.contains(QStringLiteral("Keine Verbindung")));
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }

    // The pages tool on a demo folder: every page as a picture and a text, the secret masked.
    void pagesToolWritesEveryPage()
    {
        ProgramFolder f;
        const QProcessEnvironment env = f.env();
        QProcess setup;
        setup.setProcessEnvironment(env);
        // The last argument is the secret; its first part is searched for in the settings text
        // further down.
        setup.start(QStringLiteral(NERIO_BIN_DIR "/nerio-demo-setup"),
                    {f.home.path(), QStringLiteral("A2SELLER"), QStringLiteral("A1PA6795UKMFR9"), QStringLiteral("AKIA1"),
                     QStringLiteral("geheim/Schluessel+1")});
        QVERIFY(setup.waitForFinished(30000));
        QCOMPARE(setup.exitCode(), 0);

        QTemporaryDir out;
        QProcess pages;
        pages.setProcessEnvironment(env);
        // Only the output folder is passed as an argument; the program folder comes through the
        // environment.
        pages.start(QStringLiteral(NERIO_BIN_DIR "/nerio-pages"), {out.path()});
        QVERIFY(pages.waitForFinished(60000));
        QCOMPARE(pages.exitCode(), 0);
        for (const char *name : {"window", "Reports", "Einstellungen", "Netzwerkeinstellungen", "TabSheet3", "Unshipped Orders"}) {
            QVERIFY2(QFile::exists(out.filePath(QString::fromLatin1(name) + QStringLiteral(".png"))), name);
            QVERIFY2(QFile::exists(out.filePath(QString::fromLatin1(name) + QStringLiteral(".txt"))), name);
        }
        const QStringList window = readAll(out.filePath(QStringLiteral("window.txt"))).split(QLatin1Char('\n'));
        QCOMPARE(window.at(0), QStringLiteral("NerioMarkt"));
        QVERIFY(window.at(1).startsWith(QStringLiteral("NerioMarkt ")));
        // Takes the lines with index 2 to 6, the third of them blank. The status line follows at
        // index 7.
        QCOMPARE(window.mid(2, 5), (QStringList{"333", "Internet", "", "KEIN INTERNET VERFÜGBAR", "Datenbankcheck vollstaendig OK"}));
        // The status line as the database gives it: the demo's rows imported today, none waiting yet.
        qint64 today = -1;
        {
            // The inner block destroys the query and the connection object before removeDatabase,
            // which Qt requires; otherwise it warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
            db.setDatabaseName(f.home.filePath(QStringLiteral("NerioDemo.db")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The comparison is by text: with a date of 2024-05-05, a stored 2024-05-05 10:02
            // sorts after it and counts as today.
            QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ErstelltDatum >= date('now', 'localtime')")) && q.next());
            today = q.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("demo"));
        QCOMPARE(window.at(7), QStringLiteral("Statuszeile: Noch kein Lauf heute | Amazon heute noch nicht erreicht | Heute importiert: %1 | "
                                              "Warten auf Versandbestätigung: 0 | Rechnungen warten auf Upload: 0 | "
                                              "Feed-Ergebnisse mit Fehlern: 0").arg(today));
        const QString settings = QString::fromUtf8([&] {
            QFile s(out.filePath(QStringLiteral("Einstellungen.txt")));
            s.open(QIODevice::ReadOnly);
            return s.readAll();
        }());
        QVERIFY(settings.contains(QStringLiteral("MerchantID/Händlernummer\nA2SELLER\n")));
        QVERIFY(settings.contains(QStringLiteral("Warenbestände an Amazon übertragen\t0\n")));
        QVERIFY(!settings.contains(QStringLiteral("geheim")));
        // Published pictures and texts name no folder of the machine they were taken on.
        for (const QString &name : QDir(out.path()).entryList({QStringLiteral("*.txt")}))
            QVERIFY2(!readAll(out.filePath(name)).contains(f.home.path()), qPrintable(name));
        // The placeholder proves that the path was replaced, not that the text simply lacks one.
        QVERIFY(readAll(out.filePath(QStringLiteral("window.txt"))).contains(QStringLiteral("<Programmordner>/")));
        QVERIFY(readAll(out.filePath(QStringLiteral("Reports.txt")))
                    .startsWith(QStringLiteral("Reports\nNoch zu verarbeitende Reports\nReportID\tReportType\t")));
    }
};

// An application object without a GUI is enough, as the windows belong to the child processes.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
