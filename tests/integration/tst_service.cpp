/*
 * Drives Service against an HTTPS server on loopback and checks what it returns, logs, requests
 * and writes. Each network test sets a handler that decides the answer, makes one or more calls
 * and then compares the request targets, the log lines and often the files in a temporary program
 * folder. The ini tells Service the server's address and the certificate to accept, so both are
 * written before the first call. Parsing of pages, versions, descriptions and text files is tested
 * directly on static methods, without a server.
 */
#include "LogCapture.h"
#include "TestHttpsServer.h"

#include "service/Service.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/ProgramIni.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The members are built in the order they are declared, and later ones use earlier ones: the paths
// need dir, the log needs the clock, the capture needs the log, and Service needs log and ini.
// Keep that order when adding a member.
struct Rig
{
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    LogBook log{clock, dir.path() + QStringLiteral("/log/")};
    LogCapture lines{log};
    ProgramIni ini{dir.path() + QStringLiteral("/NerioMarkt.ini")};
    TestHttpsServer server;
    Service service{log, ini};
    QString folder = dir.path() + QStringLiteral("/program/");

    // With trusted set to false the ini gets no certificate file, so Service has no reason to
    // accept the server's certificate and the connection fails. The server is started before its
    // endpoint is read.
    explicit Rig(bool trusted = true)
    {
        QDir().mkpath(folder);
        server.start();
        ini.setText(ProgramIni::ServiceHost, server.endpoint());
        if (trusted)
            ini.setText(ProgramIni::ServiceCaCertificates, server.caFile());
        // Short limits, so that the cases with a silent server end quickly.
        service.setTimeouts(1000, 1500);
        // Always online, so the tests do not depend on the network of the machine. One test
        // replaces this check to see the offline case.
        service.setOnlineCheck([] { return true; });
    }
    QString file(const char *name) const { return folder + QString::fromLatin1(name); }
    // Creates a file with a given age. It is closed after writing and opened again for the date,
    // because a write that reaches the disk later would set the modification time to now.
    // ReadWrite keeps the content, where WriteOnly would empty the file.
    void place(const char *name, const QByteArray &bytes, const QDateTime &modified)
    {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // Targets in the order of arrival. Tests compare the whole list, so a request too many is
    // noticed as well as one that was not made.
    QStringList targets() const
    {
        QStringList t;
        for (const auto &r : server.requests())
            t << QString::fromLatin1(r.target);
        return t;
    }
};

// Stands for the day the program was built; the age of the change log is measured against its
// midnight.
const QDate kBuilt(2026, 12, 1);
} // namespace

class TestService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so the variables are gone before the first
    // Service is created.
    void initTestCase()
    {
        // The requests go through the system's proxy settings: none here, the server is on loopback.
        for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(v);
    }

    // The two files have different limits. The change log is current from midnight of the build
    // day on, so 23:59:59 of the day before is too old. The decoder is measured against a fixed
    // date: 30 September 2020 at 10:00 is current, 29 September at 23:00 is not.
    void supportFilesByTheirDates_data()
    {
        QTest::addColumn<QDateTime>("changelogDate");  // invalid: missing
        QTest::addColumn<QDateTime>("decoderDate");
        QTest::addColumn<QStringList>("fetched");
        const QString cl = QStringLiteral("/secure/NerioMarkt/changelog.txt");
        const QString dec = QStringLiteral("/secure/NerioMarkt/NerioMarktDecoder.exe");
        QTest::newRow("both current") << QDateTime(kBuilt, QTime(0, 0)) << QDateTime(QDate(2020, 9, 30), QTime(10, 0))
                                      << QStringList{};
        QTest::newRow("changelog of the day before") << QDateTime(kBuilt.addDays(-1), QTime(23, 59, 59))
                                                     << QDateTime(QDate(2021, 1, 1), QTime(0, 0)) << QStringList{cl};
        QTest::newRow("decoder of 29 September") << QDateTime(kBuilt, QTime(8, 0))
                                                 << QDateTime(QDate(2020, 9, 29), QTime(23, 0)) << QStringList{dec};
        QTest::newRow("both missing") << QDateTime() << QDateTime() << QStringList{cl, dec};
    }
    void supportFilesByTheirDates()
    {
        QFETCH(QDateTime, changelogDate);
        QFETCH(QDateTime, decoderDate);
        QFETCH(QStringList, fetched);
        Rig r;
        if (changelogDate.isValid())
            r.place("changelog.txt", "alt", changelogDate);
        if (decoderDate.isValid())
            r.place("NerioMarktDecoder.exe", "alt", decoderDate);
        // The answer repeats the requested path, so the content of a file later shows which
        // request it came from.
        r.server.setHandler([](const TestHttpsServer::Request &q) {
            TestHttpsServer::Reply reply(200, "neu: " + q.target);
            reply.contentType = "application/octet-stream";
            return reply;
        });
        r.service.Berichtsvorlagencheck(r.folder, kBuilt);
        // When both files are due, the change log is asked for first.
        QCOMPARE(r.targets(), fetched);
        QVERIFY(r.lines.lines.isEmpty());
        for (const char *name : {"changelog.txt", "NerioMarktDecoder.exe"}) {
            QFile f(r.file(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const bool wasFetched = fetched.contains(QStringLiteral("/secure/NerioMarkt/") + QString::fromLatin1(name));
            // A file that was current must still hold its old text: it was neither requested nor
            // rewritten.
            QCOMPARE(f.readAll(), wasFetched ? "neu: /secure/NerioMarkt/" + QByteArray(name) : QByteArray("alt"));
        }
        // The old libraries are never asked for or written.
        QVERIFY(!QFile::exists(r.file("ssleay32.dll")));
        QVERIFY(!QFile::exists(r.file("libeay32.dll")));
    }

    // Whatever goes wrong, the old file stays as it was and nothing else is left in the folder.
    void aFailedDownloadKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("404") << 0;
        QTest::newRow("500") << 1;
        QTest::newRow("cut off") << 2;
        QTest::newRow("silent") << 3;
        QTest::newRow("untrusted host") << 4;
    }
    void aFailedDownloadKeepsTheOldFile()
    {
        QFETCH(int, kind);
        // Only case 4 leaves out the certificate; the others reach the handler and fail through
        // its answer.
        Rig r(kind != 4);
        // The mixed line ends and a byte that is no valid UTF-8 make sure that the old file is
        // compared as bytes and was not read and written back as text.
        const QByteArray old = "Version 1\r\nalter Text \xE4\n";
        r.place("changelog.txt", old, QDateTime(kBuilt.addDays(-3), QTime(9, 0)));
        r.server.setHandler([kind](const TestHttpsServer::Request &) {
            TestHttpsServer::Reply reply(200, "<html>neu</html>");
            switch (kind) {
            case 0: reply = TestHttpsServer::Reply(404, "<html>Not Found</html>"); break;
            case 1: reply = TestHttpsServer::Reply(500, "<html>Fehler</html>"); break;
            // More bytes are announced than are sent, so the transfer ends early although the
            // status is 200. The part received must not replace the file.
            case 2: reply.declaredLength = 100000; break;
            case 3: reply.never = true; break;
            default: break;
            }
            return reply;
        });
        QVERIFY(!r.service.Berichtsvorlagendownload(r.folder, QStringLiteral("changelog.txt"), QDateTime(kBuilt, QTime(0, 0))));
        // The log line is the same for every cause, and there is exactly one.
        QCOMPARE(r.lines.lines, QStringList{QStringLiteral("Download fehlgeschlagen: changelog.txt")});
        QFile f(r.file("changelog.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // Hidden files are listed too, so a leftover temporary file would be found.
        QCOMPARE(QDir(r.folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("changelog.txt")});
    }

    // Only the table's name is written: neither a redirect nor Content-Disposition chooses the file.
    void theAnswerNeverNamesTheFile()
    {
        Rig r;
        // The first request is redirected to a path ending in another file name, and the answer
        // there suggests a third one through its header. The redirect is followed, but the content
        // lands in the name given by the caller.
        r.server.setHandler([&r](const TestHttpsServer::Request &q) {
            if (q.target == "/secure/NerioMarkt/changelog.txt") {
                TestHttpsServer::Reply reply(302, {});
                reply.headers = {{"Location", r.server.endpoint().toLatin1() + "/files/evil.txt"}};
                return reply;
            }
            TestHttpsServer::Reply reply(200, "Neu in 1.0");
            reply.headers = {{"Content-Disposition", "attachment; filename=\"../evil.txt\""}};
            return reply;
        });
        QVERIFY(r.service.Berichtsvorlagendownload(r.folder, QStringLiteral("changelog.txt"), QDateTime(kBuilt, QTime(0, 0))));
        QCOMPARE(QDir(r.folder).entryList(QDir::Files), QStringList{QStringLiteral("changelog.txt")});
        // The place where "../evil.txt" would end up when taken relative to the program folder.
        QVERIFY(!QFile::exists(r.dir.path() + QStringLiteral("/evil.txt")));
        // Names with a path in them are refused before a request is made. The backslash counts as
        // well, since it separates folders on Windows.
        for (const QString &bad : {QStringLiteral("../x.txt"), QStringLiteral("a/b.txt"), QStringLiteral("a\\b.txt")}) {
            QVERIFY(!r.service.Berichtsvorlagendownload(r.folder, bad, QDateTime(kBuilt, QTime(0, 0))));
        }
        QCOMPARE(r.server.requests().size(), 2); // the redirect and its target, nothing for the bad names
    }

    void addressCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("expected"); // empty: no internet
        QTest::newRow("normal") << 200 << QByteArray("<html><body><p>Ihre IP ADR 203.0.113.7 </p></body></html>")
                                << QStringLiteral("203.0.113.7");
        // The address is the text between ADR and the next "</". An opening tag in between is
        // therefore kept as plain text and not interpreted.
        QTest::newRow("markup stays text") << 200 << QByteArray("<p>IP ADR <b>198.51.100.23</b></p>") << QStringLiteral("<b>198.51.100.23");
        QTest::newRow("ADR only before IP") << 200 << QByteArray("<p>ADR 1.2.3.4 IP</p>") << QString();
        QTest::newRow("no closing tag") << 200 << QByteArray("IP ADR 1.2.3.4") << QString();
        // Only blanks between the markers: after trimming nothing is left, and that counts as no
        // address.
        QTest::newRow("empty between markers") << 200 << QByteArray("IP ADR  </p>") << QString();
        // The line break becomes one blank, so the result stays on a single line.
        QTest::newRow("line break in the text") << 200 << QByteArray("IP ADR 1.2.3.4\r\nfake</p>")
                                                << QStringLiteral("1.2.3.4 fake");
        QTest::newRow("404") << 404 << QByteArray("<p>IP ADR 1.2.3.4</p>") << QString();
        QTest::newRow("silent") << -1 << QByteArray() << QString();
    }
    void addressCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, page);
        QFETCH(QString, expected);
        Rig r;
        r.server.setHandler([&](const TestHttpsServer::Request &) {
            TestHttpsServer::Reply reply(status, page);
            reply.contentType = "text/html";
            // A negative status stands for a server that accepts the request and never answers, so
            // the call has to end by its time limit.
            reply.never = status < 0;
            return reply;
        });
        const std::optional<QString> got = r.service.checkinternetconnection();
        QCOMPARE(got.value_or(QString()), expected);
        // Checked apart from the value, because value_or would hide the difference between no
        // result and an empty address.
        QCOMPARE(got.has_value(), !expected.isEmpty());
        QCOMPARE(r.targets(), QStringList{QStringLiteral("/myip.php")});
        QCOMPARE(r.server.requests().first().headers.value("user-agent"), QByteArray("WebData"));
        // A failed address check writes nothing to the log; the caller learns of it only through
        // the empty result.
        QVERIFY(r.lines.lines.isEmpty());
    }

    void markersInOrder_data()
    {
        // Each marker is searched from where the one before it ended: IP, then ADR, then "</". In
        // "IP</a> ADR z</b>" the first "</" comes before ADR and is passed over, so the result is
        // z. Other text may stand between IP and ADR.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("expected");
        QTest::newRow("IP, ADR, </") << QStringLiteral("x IP y ADR 1.2.3.4 </b>") << QStringLiteral("1.2.3.4");
        QTest::newRow("first IP counts") << QStringLiteral("IP ADR a</b> IP ADR b</b>") << QStringLiteral("a");
        QTest::newRow("</ before ADR is skipped") << QStringLiteral("IP</a> ADR z</b>") << QStringLiteral("z");
        QTest::newRow("no IP") << QStringLiteral("ADR 1.2.3.4</b>") << QString();
    }
    void markersInOrder()
    {
        QFETCH(QString, page);
        QFETCH(QString, expected);
        QCOMPARE(Service::addressFromPage(page), expected);
    }

    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // The parts are compared as numbers, 10 against 9. Compared as text, 1.10 would come
        // before 1.9 and the update would never be announced.
        QTest::newRow("1.10 > 1.9") << QStringLiteral("1.10") << QStringLiteral("1.9") << 1;
        // Parts that are absent count as zero, so 1.0 and 1.0.0 are the same version.
        QTest::newRow("equal with missing part") << QStringLiteral("1.0") << QStringLiteral("1.0.0") << 0;
        QTest::newRow("older") << QStringLiteral("0.9.9") << QStringLiteral("1.0.0") << -1;
        QTest::newRow("third part") << QStringLiteral("1.0.1") << QStringLiteral("1.0") << 1;
    }
    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const int got = Service::compareVersions(a, b);
        // Only the sign of the result is compared, so any positive or negative number is accepted
        // from compareVersions.
        QCOMPARE((got > 0) - (got < 0), order);
    }

    // A description never downloads or runs anything: only log lines, and the notice for a newer version.
    void updateDescriptions_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("neues"); // null: no notice
        const QString check = QStringLiteral("Prüfe auf Programmupdate");
        // Begins with a byte order mark, which must not hide the section name. The literal is
        // split before "ber" because a hex escape goes on for as long as hex digits follow, and b
        // and e are such digits.
        QTest::newRow("newer") << 200
                               << QByteArray("\xEF\xBB\xBF[Update]\r\nVersion=1.10\r\nDownload=https://example.org/NerioMarkt-1.10.zip\r\n"
                                             "Datum=01/12/2026\r\nZeit=14:30\r\nNeues=Schnellere Reports, neue Felder \xC3\xBC" "ber Prime\r\n")
                               << QStringList{check, QStringLiteral("newversioninfo:1.10"), QStringLiteral("curversioninfo:1.9"),
                                              QStringLiteral("Neue Version vorhanden. Download: https://example.org/NerioMarkt-1.10.zip")}
                               << QStringLiteral("Schnellere Reports, neue Felder über Prime");
        // 1.9.0 equals the running 1.9, so only the line announcing the check is logged.
        QTest::newRow("equal") << 200 << QByteArray("[Update]\nVersion=1.9.0\nDownload=https://example.org/a.zip\n")
                               << QStringList{check} << QString();
        QTest::newRow("older") << 200 << QByteArray("[Update]\nVersion=1.8\nDownload=https://example.org/a.zip\n")
                               << QStringList{check} << QString();
        QTest::newRow("no version") << 200 << QByteArray("[Update]\nDownload=https://example.org/a.zip\n")
                                    << QStringList{check, QStringLiteral("Updatebeschreibung nicht lesbar: Version fehlt")} << QString();
        // The length is given because the data contains zero bytes, at which a plain C string
        // would end.
        QTest::newRow("garbage") << 200 << QByteArray("\x89PNG\r\n\x1A\n\0\0\xFF\xFE", 12)
                                 << QStringList{check, QStringLiteral("Updatebeschreibung nicht lesbar: kein UTF-8")} << QString();
        // The keys alone are not enough: outside the section they are not accepted, even with a
        // higher version.
        QTest::newRow("no section") << 200 << QByteArray("Version=2.0\nDownload=https://example.org/a.zip\n")
                                    << QStringList{check, QStringLiteral("Updatebeschreibung nicht lesbar: Abschnitt [Update] fehlt")}
                                    << QString();
        // Version 2.0 is newer than 1.9, but an address without https makes the whole description
        // unusable and no notice is given.
        QTest::newRow("http address") << 200 << QByteArray("[Update]\nVersion=2.0\nDownload=http://example.org/a.exe\n")
                                      << QStringList{check, QStringLiteral("Updatebeschreibung nicht lesbar: Download ist keine "
                                                                           "https-Adresse: http://example.org/a.exe")}
                                      << QString();
        QTest::newRow("version with letters") << 200 << QByteArray("[Update]\nVersion=2.0beta\nDownload=https://example.org/a.zip\n")
                                              << QStringList{check, QStringLiteral("Updatebeschreibung nicht lesbar: Version ungültig: 2.0beta")}
                                              << QString();
        QTest::newRow("404") << 404 << QByteArray("<html>nicht da</html>")
                             << QStringList{check, QStringLiteral("Updatebeschreibung nicht lesbar: HTTP 404")} << QString();
    }
    void updateDescriptions()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, description);
        QFETCH(QStringList, log);
        QFETCH(QString, neues);
        Rig r;
        r.server.setHandler([&](const TestHttpsServer::Request &) {
            TestHttpsServer::Reply reply(status, description);
            reply.contentType = "text/plain";
            return reply;
        });
        const std::optional<Service::UpdateInfo> info = r.service.updateCheck(QStringLiteral("1.9"));
        QCOMPARE(r.lines.lines, log);
        // The expected text is tested for null, not for empty, because a null string is what marks
        // the cases without a notice.
        QCOMPARE(info.has_value(), !neues.isNull());
        if (info) {
            QCOMPARE(info->neues, neues);
            QCOMPARE(info->current, QStringLiteral("1.9"));
            QCOMPARE(info->datum, QStringLiteral("01/12/2026"));
            QCOMPARE(info->zeit, QStringLiteral("14:30"));
        }
        QCOMPARE(r.targets(), QStringList{QStringLiteral("/secure/NerioMarkt.INF")}); // one request, nothing fetched after it
        QCOMPARE(QDir(r.folder).entryList(QDir::Files), QStringList{});
    }

    // Section names match whatever their case, and blanks around the equals sign are dropped.
    // Commas, quotes and semicolons in a value stay as they are, while QSettings would split the
    // value at a comma and strip the quotes.
    void aCommaOrQuoteIsText()
    {
        QString why;
        const auto info = Service::parseDescription("[update]\nVersion = 2.1\nDownload=https://example.org/x?a=1,b=2\n"
                                                    "Neues=\"Rechnungen, Lieferscheine\"; und mehr\n",
                                                    &why);
        QVERIFY2(info, qPrintable(why));
        QCOMPARE(info->download, QStringLiteral("https://example.org/x?a=1,b=2"));
        QCOMPARE(info->neues, QStringLiteral("\"Rechnungen, Lieferscheine\"; und mehr"));
    }

    // The answer would announce version 9.0 to a caller at 1.0, so a result could only come from
    // accepting the connection. Just the start of the second log line is compared, because the
    // rest depends on the error text of the network layer.
    void anUntrustedHostGetsNoAnswer()
    {
        Rig r(false);
        r.server.setHandler([](const TestHttpsServer::Request &) {
            return TestHttpsServer::Reply(200, "[Update]\nVersion=9.0\nDownload=https://example.org/a.zip\n");
        });
        QVERIFY(!r.service.updateCheck(QStringLiteral("1.0")));
        QCOMPARE(r.lines.lines.size(), 2);
        QVERIFY(r.lines.lines.at(1).startsWith(QStringLiteral("Updatebeschreibung nicht lesbar: ")));
        QVERIFY(!r.service.checkinternetconnection());
    }

    // The online check comes before everything else: without a connection there is no request and
    // not even the line that announces the update check.
    void noConnectionNoCheck()
    {
        Rig r;
        r.service.setOnlineCheck([] { return false; });
        QVERIFY(!r.service.updateCheck(QStringLiteral("1.0")));
        QVERIFY(r.lines.lines.isEmpty());
        QVERIFY(r.server.requests().isEmpty());
    }

    void changeLogText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The markup has to come back as plain text, and the mark at the start of the next case
        // must not appear in the result.
        QTest::newRow("UTF-8") << QByteArray("Gr\xC3\xB6\xC3\x9F" "e <b>fett</b>") << QStringLiteral("Größe <b>fett</b>");
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF\xE2\x82\xAC 5") << QStringLiteral("€ 5");
        // These bytes are no valid UTF-8, so the text is read as windows-1252, where 0x80 is the
        // euro sign.
        QTest::newRow("windows-1252") << QByteArray("Gr\xF6\xDF" "e \x80 5") << QStringLiteral("Größe € 5");
    }
    void changeLogText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("changelog.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        QString error;
        QCOMPARE(Service::readText(f.fileName(), &error), text);
        QVERIFY(error.isEmpty());
    }

    // A change log of 3 MB: its first whole lines up to 1 MB, still read as UTF-8, and a note.
    void aLargeChangeLogShowsItsFirstMegabyte()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("changelog.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each line has 25 bytes. With a limit of 1048576 bytes, 41943 whole lines fit and the
        // single byte left over is dropped. A cut inside one of the longer characters would make
        // the rest invalid as UTF-8, which is why the text ends at a whole line.
        const QByteArray line("Version 9: \xC3\xA4nderung \xE2\x82\xAC\n"); // 2- and 3-byte characters
        while (f.size() < 3 * 1024 * 1024)
            f.write(line);
        f.close();
        QString error;
        const QString text = Service::readText(f.fileName(), &error, Service::ShownTextBytes);
        QVERIFY(error.isEmpty());
        // The 200 bytes on top leave room for the note that is added after the shown part.
        QVERIFY(text.toUtf8().size() <= Service::ShownTextBytes + 200);
        QVERIFY(text.startsWith(QStringLiteral("Version 9: änderung €\n")));
        // The euro sign and line break right before the note show that the last line was not cut.
        QVERIFY(text.endsWith(QStringLiteral("€\n\n[Die Datei ist 3 MB groß: gezeigt ist nur ihr Anfang.]\n")));
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
