#include "files/TGF.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/SafeFile.h"
#include "storage/Aes128Cbc.h"

#include <QBuffer>
#include <QDir>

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
// A temporary folder with a log book and the utility module on the test key.
struct Folder
{
    QTemporaryDir dir;
    ManualClock clock;
    LogBook log{clock, dir.path() + QStringLiteral("/log/")};
    TGF tgf{kKey, &log};
    Folder() { log.setRunPendingEvents(false); }
};

// A file-like device whose reads fail after a number of bytes, as a disk with a bad sector does.
class FailingReader : public QIODevice
{
public:
    FailingReader(QByteArray data, qint64 failAfter) : m_data(std::move(data)), m_failAfter(failAfter)
    {
        open(ReadOnly);
    }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        if (pos() >= m_failAfter)
            return -1;
        const qint64 n = qMin(max, qMin<qint64>(m_failAfter, m_data.size()) - pos());
        memcpy(out, m_data.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_failAfter;
};
} // namespace

class TestTGF : public QObject
{
    Q_OBJECT

private slots:
    // The disk fills up after N bytes of the new copy: the older copy stays byte for byte, no half file or
    // temporary file is left, and the plain answer that could not be replaced is kept.
    void aFailedCopyKeepsTheOldCopyAndThePlainFile_data()
    {
        QTest::addColumn<qint64>("failAfter");
        for (qint64 n : {0, 1, 15, 16, 17, 1024, 3023})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void aFailedCopyKeepsTheOldCopyAndThePlainFile()
    {
        QFETCH(qint64, failAfter);
        Folder f;
        QTemporaryDir &dir = f.dir;
        TGF &tgf = f.tgf;
        const QString plain = dir.path() + QStringLiteral("/orderliste.xml");
        write(plain, QByteArray(100, 'a'));
        const QString copy = tgf.dateiverschluesseln(plain);
        const QByteArray older = read(copy);
        const QByteArray answer(3000, 'b'); // its copy has 3024 bytes
        write(plain, answer);

        SafeFile::failWritesAfter(failAfter);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tgf.dateiverschluesseln(plain));
        QCOMPARE(read(copy), older);
        QCOMPARE(read(plain), answer);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"orderliste.xml", "orderliste_xml.enc"}));

        // The next attempt, with room on the disk, replaces both.
        QCOMPARE(tgf.dateiverschluesseln(plain), copy);
        QVERIFY(!QFile::exists(plain));
        QCOMPARE(read(copy).size(), 3024);
    }

    // The same on a real file system that is full (a small tmpfs; needs root, as CI and the workplace have).
    void aFullDiskKeepsTheOldCopy()
    {
        QTemporaryDir dir;
        const QString mnt = dir.path() + QStringLiteral("/voll");
        QDir().mkpath(mnt);
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                        QStringLiteral("size=512k"), QStringLiteral("tmpfs"), mnt})
            != 0)
            QSKIP("no tmpfs can be mounted here");
        struct Unmount
        {
            QString at;
            ~Unmount() { QProcess::execute(QStringLiteral("umount"), {at}); }
        } unmount{mnt};
        ManualClock clock;
        LogBook log(clock, dir.path() + QStringLiteral("/log/"));
        log.setRunPendingEvents(false);
        TGF tgf(kKey, &log);
        const QString plain = mnt + QStringLiteral("/orderliste.xml");
        write(plain, QByteArray(1000, 'a'));
        const QString copy = tgf.dateiverschluesseln(plain);
        const QByteArray older = read(copy);
        const QByteArray answer(200 * 1024, 'b');
        write(plain, answer);
        { // fill the rest of the disk
            QFile filler(mnt + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tgf.dateiverschluesseln(plain));
        QCOMPARE(read(copy), older);
        QCOMPARE(read(plain), answer);
        QCOMPARE(QDir(mnt).entryList(QDir::Files), (QStringList{"filler", "orderliste.xml", "orderliste_xml.enc"}));
    }

    void aFailedDecryptionLeavesNoPlainFile()
    {
        Folder f;
        QTemporaryDir &dir = f.dir;
        TGF &tgf = f.tgf;
        const QString plain = dir.path() + QStringLiteral("/Latest9.xml");
        write(plain, QByteArray(5000, 'c'));
        tgf.dateiverschluesseln(plain);
        write(plain, "stale");
        SafeFile::failWritesAfter(4096);
        tgf.dateientschluesseln(plain);
        QVERIFY(!QFile::exists(plain)); // neither a half file nor the stale one
        tgf.dateientschluesseln(plain);
        QCOMPARE(read(plain), QByteArray(5000, 'c'));
    }

    // A read error is an error, never the end of the text: a cut copy would replace the whole answer.
    void aReadErrorWhileEncryptingIsAnError()
    {
        FailingReader in(QByteArray(3 * 1024 * 1024, 'r'), 1024 * 1024 + 7);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 Aes128Cbc::encryptStream(kKey.toLatin1(), in, out, Aes128Cbc::randomBytes(16)));
        FailingReader whole(QByteArray(100, 'r'), 100);
        QBuffer out2;
        out2.open(QIODevice::WriteOnly);
        Aes128Cbc::encryptStream(kKey.toLatin1(), whole, out2, Aes128Cbc::randomBytes(16));
        QCOMPARE(out2.data().size(), 16 + 112);
    }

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

        // A copy made with another key does not decrypt, and no stale plain file is left to be read. (CBC has
        // no check of its own: with a random IV about one copy in 256 made with another key happens to end in
        // valid padding, so the copy's IV is chosen where it does not.)
        const QByteArray otherKey("ZZZZZZZZZZZZZZZZ");
        QByteArray copy;
        for (int i = 0;; ++i) {
            copy = Aes128Cbc::encrypt(otherKey, "geheim", QByteArray(16, char(i)));
            QByteArray out;
            if (!Aes128Cbc::decrypt(kKey.toLatin1(), copy, &out))
                break;
        }
        write(TGF::encryptedName(plain), copy);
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
