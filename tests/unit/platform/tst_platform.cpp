// The system's side of the program as it runs here (the Windows side is compiled by the cross check).
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPlatform : public QObject
{
    Q_OBJECT

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    // The same file keeps its identity; a file put in its place under the same name (a restored copy) has another;
    // a folder name outside the ANSI code page is no obstacle; a missing file has none.
    void aReplacedFileIsAnotherFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Łukasz Größe"));
        QVERIFY(QDir().mkpath(folder));
        const QString db = folder + QStringLiteral("/Nerio.db");
        write(db, "eins");
        const Platform::FileIdentity first = Platform::fileIdentity(db);
        QVERIFY(first.valid);
        write(db, "eins und mehr"); // written in place: still the same file
        QVERIFY(Platform::fileIdentity(db) == first);
        write(folder + QStringLiteral("/copy.db"), "zwei");
        QVERIFY(QFile::remove(db));
        QVERIFY(QFile::rename(folder + QStringLiteral("/copy.db"), db));
        const Platform::FileIdentity replaced = Platform::fileIdentity(db);
        QVERIFY(replaced.valid);
        QVERIFY(!(replaced == first));
        QVERIFY(!Platform::fileIdentity(folder + QStringLiteral("/none.db")).valid);
    }

    void onlyTheOwnerReadsAndWrites()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.key"));
        write(file, "x");
        QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFile::ReadOther | QFile::ReadGroup | QFile::WriteGroup));
        QVERIFY(Platform::restrictToOwner(file));
        const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                                 | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(file) & others, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(file) & QFile::ReadOwner);
        QVERIFY(!(QFile::permissions(file) & QFile::ExeOwner));
        const QString folder = dir.filePath(QStringLiteral("NerioMarkt"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(Platform::restrictToOwner(folder));
        QCOMPARE(QFile::permissions(folder) & others, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(folder) & QFile::ExeOwner); // a folder stays enterable
        QVERIFY(!Platform::restrictToOwner(dir.filePath(QStringLiteral("none"))));
    }

    // The key goes into its file and comes back; a file that holds something else gives no key.
    void theKeyComesBackAsItWasSealed()
    {
        const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QCOMPARE(Platform::unsealKey(Platform::sealKey(key)).value_or(QByteArray()), key);
        QCOMPARE(Platform::unsealKey("00112233445566778899aabbccddeeff\n").value_or(QByteArray()), key); // a file of an older version
        QVERIFY(!Platform::unsealKey("dpapi:kaputt").has_value());
    }

    void theDataFolder_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("NERIOMARKT_HOME wins") << "/srv/nerio" << false << "/data/NerioMarkt" << "/srv/nerio";
        QTest::newRow("portable: the program's own folder") << "" << true << "/data/NerioMarkt" << "/opt/nerio";
        QTest::newRow("installed: the system's data folder") << "" << false << "/data/NerioMarkt" << "/data/NerioMarkt";
        QTest::newRow("no system folder known") << "" << false << "" << "/opt/nerio";
    }
    void theDataFolder()
    {
        QFETCH(QString, home);
        QFETCH(bool, writable);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        QCOMPARE(Platform::dataFolderFor(home, QStringLiteral("/opt/nerio"), writable, system), expected);
    }

    void aFolderThatTakesNoFileIsNotTheDataFolder()
    {
        if (qEnvironmentVariableIsSet("NERIOMARKT_HOME"))
            QSKIP("NERIOMARKT_HOME is set here");
        QTemporaryDir dir;
        QCOMPARE(Platform::dataFolder(dir.path()), dir.path());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList()); // the probe left nothing behind
        const QString missing = dir.filePath(QStringLiteral("gibt-es-nicht"));
        QCOMPARE(Platform::dataFolder(missing), Platform::systemDataFolder());
    }

    // One program per machine and name: a second lock fails while the first is held, and succeeds once it is gone.
    void oneProgramPerName()
    {
        const QString name = QStringLiteral("NerioMarktTest-%1").arg(QCoreApplication::applicationPid());
        auto first = std::make_unique<Platform::InstanceLock>(name);
        QVERIFY(first->tryLock());
        Platform::InstanceLock second(name);
        QVERIFY(!second.tryLock());
        Platform::InstanceLock other(name + QStringLiteral("-andere"));
        QVERIFY(other.tryLock());
        first.reset();
        QVERIFY(second.tryLock());
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
