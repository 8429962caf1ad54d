// Starts the real executable in an empty program folder, then a second instance beside it.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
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
    QTemporaryDir home;
    QTemporaryDir lockDir;
    QTemporaryDir config;
    QProcessEnvironment env() const
    {
        // The service host on loopback, where nothing listens: no request leaves the machine.
        QFile ini(home.filePath(QStringLiteral("NerioMarkt.ini")));
        if (!ini.exists() && ini.open(QIODevice::WriteOnly))
            ini.write("[Service]\nHost=https://127.0.0.1:9\n");
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("NERIOMARKT_HOME"), home.path());
        e.insert(QStringLiteral("TMPDIR"), lockDir.path());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return e;
    }
};

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void firstStartAndSecondInstance()
    {
        ProgramFolder f;
        const QTemporaryDir &home = f.home;
        const QProcessEnvironment env = f.env();
        const QString exe = QStringLiteral(NERIO_BIN_DIR "/NerioMarkt");

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(exe, {});
        QVERIFY(first.waitForStarted());

        const QString logFile = home.path() + QStringLiteral("/log/")
                                + QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) + QStringLiteral(".txt");
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(QStringLiteral("Keine Verbindung zur Datenbank")), 30000);
        const QString log = readAll(logFile);
        QVERIFY(log.indexOf(QStringLiteral("Programm startet")) < log.indexOf(QStringLiteral("Konfiguration wird gelesen")));
        QVERIFY(QDir(home.path() + QStringLiteral("/temp")).exists());
        const QString settings = home.path() + QStringLiteral("/NerioMarktSettings.db");
        QVERIFY(QFile::exists(settings));
        QCOMPARE(QFile::permissions(settings) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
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
        QCOMPARE(snapshot(home.path()), before);
        QCOMPARE(first.state(), QProcess::Running);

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
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logFile).contains(QStringLiteral("Rechnungenpfad: ")), 30000);
        const QString log = readAll(logFile);
        QVERIFY(log.contains(QStringLiteral("Programmpfad: ")));
        QVERIFY(log.contains(QStringLiteral("Datenpfad: ")));
        QVERIFY(log.contains(QStringLiteral("/BelegePDF/R/")));
        QVERIFY(!log.contains(QStringLiteral("Keine Verbindung")));
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
