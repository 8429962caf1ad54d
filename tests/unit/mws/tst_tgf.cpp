#include "mws/TGF.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kKey = QStringLiteral("Abc!23xyz_45QWE+");

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

class TestTGF : public QObject
{
    Q_OBJECT

private slots:
    void namingRule_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("copy");
        QTest::newRow("xml") << "/t/orderliste.xml" << "/t/orderliste_xml.enc";
        QTest::newRow("report csv") << "/t/_GET_FLAT_FILE_ORDERS_DATA_.csv" << "/t/_GET_FLAT_FILE_ORDERS_DATA__csv.enc";
        QTest::newRow("two dots") << "/t/a.b.xml" << "/t/a.b_xml.enc";
        QTest::newRow("no extension") << "/t/feed" << "/t/feed.enc";
    }
    void namingRule()
    {
        QFETCH(QString, plain);
        QFETCH(QString, copy);
        QCOMPARE(TGF::encryptedName(plain), copy);
    }

    void copiesAreStandardAesCbcWithAFreshIv()
    {
        QTemporaryDir dir;
        ManualClock clock;
        LogBook log(clock, dir.path() + QLatin1Char('/'));
        log.setRunPendingEvents(false);
        TGF tgf(kKey, &log);
        const QString plain = dir.path() + QStringLiteral("/Latest9.xml");
        const QByteArray content(32, 'x');

        write(plain, content);
        const QString copy1 = tgf.dateiverschluesseln(plain);
        QVERIFY(!QFile::exists(plain));
        QCOMPARE(QFileInfo(copy1).fileName(), QStringLiteral("Latest9_xml.enc"));
        const QByteArray first = read(copy1);
        QCOMPARE(first.size(), 64); // IV, two blocks, one block of padding

        write(plain, content);
        QCOMPARE(tgf.dateiverschluesseln(plain), copy1); // the second copy replaces the first
        const QByteArray second = read(copy1);
        QCOMPARE(second.size(), 64);
        QVERIFY(first != second);

        QSignalSpy entries(&log, &LogBook::entryAdded);
        tgf.dateientschluesseln(plain);
        QCOMPARE(read(plain), content);
        QVERIFY(QFile::exists(copy1));
        QCOMPARE(entries.count(), 2);
        QVERIFY(entries.at(0).at(0).toString().endsWith(copy1));
        QVERIFY(entries.at(1).at(0).toString().endsWith(plain));

        // The format is standard: the openssl tool decrypts the copy with the key.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("openssl command line tool not installed");
        write(dir.path() + QStringLiteral("/body.bin"), second.mid(16));
        QProcess p;
        p.start(openssl, {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"),
                          QString::fromLatin1(kKey.toLatin1().toHex()), QStringLiteral("-iv"),
                          QString::fromLatin1(second.left(16).toHex()), QStringLiteral("-in"),
                          dir.path() + QStringLiteral("/body.bin")});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.readAllStandardOutput(), content);
    }

    void emptyFileGivesOneBlock()
    {
        QTemporaryDir dir;
        TGF tgf(kKey, nullptr);
        const QString plain = dir.path() + QStringLiteral("/leer.txt");
        write(plain, QByteArray());
        QCOMPARE(read(tgf.dateiverschluesseln(plain)).size(), 32);
    }

    void failuresGoToTheCaller()
    {
        QTemporaryDir dir;
        TGF tgf(kKey, nullptr);
        const QString plain = dir.path() + QStringLiteral("/fehlt.xml");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tgf.dateiverschluesseln(plain));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tgf.dateientschluesseln(plain));

        // A copy made with another key does not decrypt, and no stale plain file is left to be read.
        write(plain, "geheim");
        TGF other(QStringLiteral("ZZZZZZZZZZZZZZZZ"), nullptr);
        other.dateiverschluesseln(plain);
        write(plain, "alter Stand");
        tgf.dateientschluesseln(plain);
        QVERIFY(!QFile::exists(plain));
    }

    void keysOfAnotherLengthAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("short") << "kurz";
        QTest::newRow("long") << "0123456789abcdefg";
        QTest::newRow("non-ASCII") << "0123456789abcdeä";
    }
    void keysOfAnotherLengthAreRefused()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        ManualClock clock;
        LogBook log(clock, dir.path() + QLatin1Char('/'));
        log.setRunPendingEvents(false);
        QSignalSpy entries(&log, &LogBook::entryAdded);
        TGF tgf(key, &log);
        QVERIFY(!tgf.keyValid());
        QCOMPARE(entries.count(), 1);
        QVERIFY(!entries.at(0).at(0).toString().contains(key));
        const QString plain = dir.path() + QStringLiteral("/a.xml");
        write(plain, "x");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tgf.dateiverschluesseln(plain));
    }
};

QTEST_GUILESS_MAIN(TestTGF)
#include "tst_tgf.moc"
