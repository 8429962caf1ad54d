// The MWS client against a local HTTPS server on loopback.
#include "TestSupport.h"
#include "TestHttpsServer.h"

#include "formats/AmazonDates.h"
#include "mws/MwsClient.h"
#include "files/TGF.h"
#include "program/CoreContext.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/LogCauses.h"
#include "storage/TDM2.h"
#include "storage/TableDefinitions.h"
#include "storage/EmbeddedDatabase.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

namespace {
// The same constant goes into the settings row, the check of the loaded credentials and the search
// of the log. Its slash and plus are characters that percent-encoding changes, so the log search
// in failuresAreLoggedAndReturnFalse looks for the plain form.
const QString kSecret = QStringLiteral("s3cr3t/Key+ABC");

// A complete, separate program core for one test: folder, clock, log, database, client and server.
// Members are built in the order written and most take something from those above them, so the
// order must stay. The folder comes first because the log, the key file and the temp path lie in
// it, and so it is also destroyed last.
struct Env
{
    QTemporaryDir dir;
    // Local noon with an offset of 7200 seconds. Timestamps in requests are UTC, so 12:00 less two
    // hours gives the 10:00:00Z that sendsTheQueryStringExactlyAsBuilt looks for.
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(12, 0)), 2 * 3600};
    LogBook log{clock, dir.path() + QStringLiteral("/log/")};
    TDM2 dm{dir.path() + QStringLiteral("/k.key"), &clock};
    QString temp = dir.path() + QStringLiteral("/temp/");
    CoreContext core{clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), temp};
    TGF &tgf = core.tgf;
    // A reference into the core, so tests work with the very client that the core built and wired
    // up.
    MwsClient &client = core.mws;
    TestHttpsServer server;
    LogCapture capture{log};
    // An alias for the captured list, not a copy: clearing it in a test empties the capture
    // itself.
    QStringList &entries = capture.lines;
    QStringList faults; // the causes the client reported for the status line

    Env()
    {
        // The causes come by their own signal, apart from the log lines, so a test can compare the
        // two independently. A signal emitted in this thread runs the lambda at once, so the list
        // is filled when execute returns.
        QObject::connect(&log, &LogBook::faultReported, &log, [this](const QString &cause) { faults << cause; });
        QDir().mkpath(temp);
        QDir().mkpath(dir.path() + QStringLiteral("/log"));
        EmbeddedDatabase::prepare(dm.nerio(), dir.path(), QStringLiteral("nerio.db"));
        // LoadAmazonSecrets reads this row, so it is written once the database has been prepared
        // and before a test asks for the credentials.
        dm.appendRow(QStringLiteral("apiAmazonSettings"),
                     {{"merchantID", "A2SELLER"}, {"marketplaceID", "A1PA6795UKMFR9"}, {"accessKeyID", "AKIAEXAMPLE"},
                      {"secretAccessKey", kSecret}});
        QVERIFY(server.start());
        client.setEndpoint(server.endpoint());
        // The client accepts the local server's certificate because of this file;
        // untrustedCertificateIsRefused takes it away again and no request gets through.
        client.setCaCertificates(server.caFile());
        // The time-out row of failuresAreLoggedAndReturnFalse expects "nach 2 s" in its cause,
        // which is this value in seconds. Change both together.
        client.transport().readTimeoutMs = 2000;
    }
    QString joined() const { return entries.join(QLatin1Char('\n')); }
};
} // namespace

// Each test builds its own Env, so rows of a data table share no database, log or server state. A
// request is judged from several sides: the result of execute, what the server received, the
// captured log lines and the reported causes.
class TestMwsClient : public QObject
{
    Q_OBJECT

private slots:
    void loadsTheCredentials()
    {
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        QCOMPARE(e.client.credentials().secretKey, kSecret);
        // The row changes underneath a client that has already loaded it. The next call must fail,
        // which shows that the settings are read afresh and that an empty value counts as missing.
        QSqlQuery(e.dm.nerio().database()).exec(QStringLiteral("UPDATE apiAmazonSettings SET marketplaceID=''"));
        QVERIFY(!e.client.LoadAmazonSecrets());
        QSqlQuery(e.dm.nerio().database()).exec(QStringLiteral("DROP TABLE apiAmazonSettings"));
        QVERIFY(!e.client.LoadAmazonSecrets());
    }

    // A settings table that lacks any one of its columns cannot be opened: no credentials, so no request.
    void aSettingsTableMissingAColumnGivesNoCredentials_data()
    {
        QTest::addColumn<QString>("missing");
        // The rows come from the table definition itself, so a column added there is tested
        // without a change here.
        for (const auto &c : TableDefinitions::find(QStringLiteral("apiAmazonSettings"))->columns)
            QTest::newRow(c.name) << QString::fromLatin1(c.name);
    }
    void aSettingsTableMissingAColumnGivesNoCredentials()
    {
        QFETCH(QString, missing);
        Env e;
        QSqlQuery q(e.dm.nerio().database());
        QStringList keep;
        for (const auto &c : TableDefinitions::find(QStringLiteral("apiAmazonSettings"))->columns)
            if (missing != QLatin1String(c.name))
                keep << QString::fromLatin1(c.name);
        // The table is rebuilt from the remaining columns. The copy keeps the data row, so the
        // absent column is the only difference from a valid table. The old table has to go before
        // the rename, since its name is still taken.
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE s2 AS SELECT ") + keep.join(QStringLiteral(", ")) + QStringLiteral(" FROM apiAmazonSettings")));
        QVERIFY(q.exec(QStringLiteral("DROP TABLE apiAmazonSettings")));
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE s2 RENAME TO apiAmazonSettings")));
        QVERIFY(!e.client.LoadAmazonSecrets());
    }

    void sendsTheQueryStringExactlyAsBuilt()
    {
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        e.server.setHandler([](const TestHttpsServer::Request &) {
            return TestHttpsServer::Reply{200, mwsFixture("amazon-php-mock-ListOrdersResponse-2013-09-01.xml")};
        });
        bool plainAtEvaluation = false;
        MwsCall call;
        // Runs inside execute, while the answer still lies in the temp folder as plain text. The
        // flag is set before QCOMPARE because a failed comparison leaves the lambda at once.
        call.evaluate = [&](QDomDocument &doc) {
            plainAtEvaluation = QFile::exists(e.temp + QStringLiteral("orderliste.xml"));
            QCOMPARE(doc.documentElement().tagName(), QStringLiteral("ListOrdersResponse"));
        };
        const MwsResult r = e.client.execute(MwsOp::ListOrders, call);
        QVERIFY2(r.ok, qPrintable(e.joined()));
        QCOMPARE(e.server.requests().size(), 1);
        const auto &req = e.server.requests().first();
        // Builds the request a second time for comparison. This works because the manual clock has
        // not moved: the same timestamp gives the same query string.
        const auto built = e.client.build(MwsOp::ListOrders, {}, AmazonDates::GetTimeStamp(e.clock));
        QCOMPARE(req.method, QByteArray("POST"));
        // Compares the raw target, without decoding. A query string encoded anew on its way, for
        // instance with %3A turned back into a colon, would fail here although it means the same.
        QCOMPARE(req.target, QByteArray("/Orders/2013-09-01?") + built.queryString.toUtf8());
        QVERIFY(req.target.contains("Timestamp=2024-05-05T10%3A00%3A00Z"));
        QCOMPARE(req.headers.value("accept"), QByteArray("text/plain, */*"));
        QCOMPARE(req.headers.value("accept-language"), QByteArray("de-DE"));
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
        QCOMPARE(req.headers.value("user-agent"), QByteArray("nerio/1.0 (Language=C++)"));
        QCOMPARE(req.headers.value("x-amazon-user-agent"), QByteArray("nerio/1.0 (Language=C++)"));
        QVERIFY(plainAtEvaluation);
        // Once execute has returned, only the encrypted file may remain. Its name is the plain one
        // with the dot replaced: orderliste.xml becomes orderliste_xml.enc.
        QVERIFY(!QFile::exists(e.temp + QStringLiteral("orderliste.xml")));
        QVERIFY(QFile::exists(e.temp + QStringLiteral("orderliste_xml.enc")));
        // Compares the whole log, so one additional line from a successful request also fails the
        // test.
        QCOMPARE(e.entries, (QStringList{"Hole Orderliste ...", "Orderliste verarbeitet"}));
    }

    void feedBodyTravelsWithItsDigest()
    {
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        e.server.setHandler([](const TestHttpsServer::Request &) {
            return TestHttpsServer::Reply{200, "<SubmitFeedResponse><SubmitFeedResult><FeedSubmissionInfo><FeedSubmissionId>"
                                               "50001</FeedSubmissionId></FeedSubmissionInfo></SubmitFeedResult></SubmitFeedResponse>"};
        });
        MwsCall call;
        // The text goes in with CR LF and a final line break; the server must receive a single LF
        // between the two tags and nothing after the last one.
        call.body = MwsClient::textFeedBody(QStringLiteral("<AmazonEnvelope>\r\n</AmazonEnvelope>\r\n"));
        const MwsResult r = e.client.execute(MwsOp::SubmitFulfillmentFeed, call);
        QVERIFY(r.ok);
        QCOMPARE(e.server.requests().first().body, QByteArray("<AmazonEnvelope>\n</AmazonEnvelope>"));
        QCOMPARE(e.entries.first(), QStringLiteral("sende feed:"));
        // The number stands only in the server's answer, so finding it in the log shows that the
        // submission id was read from there.
        QVERIFY(e.entries.last().contains(QStringLiteral("50001")));
    }

    void failuresAreLoggedAndReturnFalse_data()
    {
        // The operation travels as an int and is cast back in the test, so the column needs no
        // meta type for the enum. "expectedStarts" holds the beginnings of all log lines in order,
        // and an empty "cause" means that no fault may be reported.
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("never");
        QTest::addColumn<QStringList>("expectedStarts");
        QTest::addColumn<QString>("cause");
        const QByteArray err = mwsFixture("scaleleap-har-ErrorResponse-400-InvalidReportRequestId-real.xml");
        // Three lines are expected: the announcement, the request headers and the error body. The
        // cause is put together from the status and the operation's name.
        QTest::newRow("503 with raw headers") << int(MwsOp::ListOrders) << 503 << err << false
                                              << QStringList{"Hole Orderliste ...", "RawHeaders=\r\nHost: 127.0.0.1:",
                                                             "Protocol Exception:\r\n<?xml"}
                                              << "Amazon meldet einen Fehler (HTTP 503 bei ListOrders)";
        QTest::newRow("400 without raw headers") << int(MwsOp::GetFeedSubmissionResult) << 400 << err << false
                                                 << QStringList{"Hole Feedergebnis: ", "Protocol Exception:\r\n<?xml"}
                                                 << "Amazon meldet einen Fehler (HTTP 400 bei GetFeedSubmissionResult)";
        QTest::newRow("unknown key") << int(MwsOp::GetReportList) << 403
                                     << QByteArray("<ErrorResponse><Error><Type>Sender</Type><Code>InvalidAccessKeyId</Code>"
                                                   "<Message>The AWS Access Key Id you provided does not exist.</Message></Error></ErrorResponse>")
                                     << false << QStringList{"RawHeaders=\r\n", "Protocol Exception:\r\n<ErrorResponse>"} << LogCause::UnknownAccessKey;
        // The status is 503 as in the first row, but the cause differs. The error code in the body
        // therefore decides, and the general text with the status is for codes without a cause of
        // their own.
        QTest::newRow("throttled") << int(MwsOp::GetReportList) << 503
                                   << QByteArray("<ErrorResponse><Error><Code>RequestThrottled</Code></Error></ErrorResponse>") << false
                                   << QStringList{"RawHeaders=\r\n", "Protocol Exception:\r\n<ErrorResponse>"} << LogCause::ThrottledCause;
        // Status 200 alone is no success: the unclosed element makes the answer unreadable as XML,
        // and the request fails without a cause for the status line.
        QTest::newRow("not XML") << int(MwsOp::GetReportList) << 200 << QByteArray("<html>gateway") << false
                                 << QStringList{"Unknown Exception: "} << QString();
        // The server stays silent, so the client's own read limit ends the request. The order
        // number in the first line comes from the SingleOrderID argument that the test passes.
        QTest::newRow("time-out") << int(MwsOp::GetSingleOrder) << 0 << QByteArray() << true
                                  << QStringList{"Order wird geholt 302-1", "Unknown Exception: "}
                                  << "Amazon antwortet nicht (Zeitüberschreitung nach 2 s) — Netzwerk prüfen";
    }
    // "RawHeaders=" lists every header line as the server received it, in the order sent.
    void rawHeadersAreExactlyWhatWasSent()
    {
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        e.server.setHandler([](const TestHttpsServer::Request &) { return TestHttpsServer::Reply{503, QByteArray("<x/>")}; });
        for (const MwsOp op : {MwsOp::ListOrders, MwsOp::GetReportList}) {
            // Empties the capture, so that each round finds only the lines of its own operation.
            e.entries.clear();
            MwsCall call;
            call.args = {{MwsArg::ReportType, "_GET_ORDERS_DATA_"}, {MwsArg::MaxCount, "10"}};
            QVERIFY(!e.client.execute(op, call).ok);
            QStringList block;
            for (const QByteArray &l : e.server.requests().last().headerLines)
                block << QString::fromLatin1(l);
            // The log and the server both depend on what the client sends, so a header lost at the
            // source would be missing from both and the comparison below would still pass. The
            // fixed count catches that.
            QCOMPARE(block.size(), 9);
            // On a string list, contains looks for an equal entry, not for a part of one: the
            // headers must form one log entry with nothing before or after them.
            QVERIFY(e.entries.contains(QStringLiteral("RawHeaders=\r\n") + block.join(QStringLiteral("\r\n"))));
        }
    }

    void failuresAreLoggedAndReturnFalse()
    {
        QFETCH(int, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, never);
        QFETCH(QStringList, expectedStarts);
        QFETCH(QString, cause);
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        e.server.setHandler([&](const TestHttpsServer::Request &) {
            TestHttpsServer::Reply r{status, body};
            r.never = never;
            return r;
        });
        MwsCall call;
        // One set of arguments serves the operations of all rows.
        call.args = {{MwsArg::ReportType, "_GET_ORDERS_DATA_"}, {MwsArg::MaxCount, "10"}, {MwsArg::FeedID, "123"}, {MwsArg::SingleOrderID, "302-1"}};
        const MwsResult r = e.client.execute(MwsOp(op), call);
        QVERIFY(!r.ok);
        // Checked before the loop, because a failed comparison leaves the test; at(i) therefore
        // stays within the list.
        QCOMPARE(e.entries.size(), expectedStarts.size());
        for (int i = 0; i < expectedStarts.size(); ++i)
            QVERIFY2(e.entries.at(i).startsWith(expectedStarts.at(i)), qPrintable(e.entries.at(i)));
        // Picks the rows that answer with the recorded error document. The short error bodies
        // written in the table have no namespace and no line breaks to check.
        if (status >= 400 && body.contains("xmlns")) {
            // Every LF of the error body became CR LF.
            QVERIFY(e.entries.last().contains(QStringLiteral("<ErrorResponse xmlns=\"http://mws.amazonaws.com/doc/2009-01-01/\">\r\n")));
            // Finds an LF without a CR before it: "a\nb" would match, "a\r\nb" does not.
            QVERIFY(!e.entries.last().contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
        }
        QVERIFY(!e.joined().contains(kSecret));
        // the cause for the status line comes from the client, not from reading the lines back
        QCOMPARE(e.faults, cause.isEmpty() ? QStringList() : QStringList{cause});
    }

    void redirectsAreFollowed()
    {
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        const QString target = e.server.endpoint() + QStringLiteral("/moved");
        // The path decides the answer: the first request is sent on with 307, and the one that
        // arrives at /moved gets the document. A 307 asks the client to repeat the same method,
        // unlike a 303.
        e.server.setHandler([target](const TestHttpsServer::Request &req) {
            if (req.target.startsWith("/moved"))
                return TestHttpsServer::Reply{200, "<GetReportListResponse/>"};
            TestHttpsServer::Reply r{307, QByteArray()};
            r.headers = {{"Location", target.toUtf8()}};
            return r;
        });
        MwsCall call;
        call.args = {{MwsArg::ReportType, "_GET_ORDERS_DATA_"}, {MwsArg::MaxCount, "10"}};
        QVERIFY2(e.client.execute(MwsOp::GetReportList, call).ok, qPrintable(e.joined()));
        QCOMPARE(e.server.requests().size(), 2);
        // The file is named after the report type, which itself ends in an underscore; with
        // "_xml.enc" appended that makes two in a row.
        QVERIFY(QFile::exists(e.temp + QStringLiteral("_GET_ORDERS_DATA__xml.enc")));
    }

    // What a hostile or broken answer can do: each ends that request with one log line, keeps the signature
    // out of the log, and the next request goes through.
    void hostileAnswersEndOnlyTheirRequest_data()
    {
        // The value of "fault" is a keyword that the test body turns into a server behaviour or,
        // for "refused", into another endpoint.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("cause");
        QTest::newRow("trickling body") << "trickle" << "Zeitüberschreitung: "
                                        << "Amazon antwortet nicht (Zeitüberschreitung nach 1 s) — Netzwerk prüfen";
        QTest::newRow("declared 1 GB") << "huge" << "Antwort zu groß (1073741824 Bytes angekündigt"
                                       << "Amazon schickt eine Antwort über der Größengrenze: nicht angenommen";
        QTest::newRow("300 levels deep") << "deep" << "XML zu tief verschachtelt (über 256 Ebenen)" << QString();
        QTest::newRow("connection refused") << "refused" << "ConnectionRefusedError (127.0.0.1)"
                                            << "Amazon nicht erreichbar — Netzwerkeinstellungen prüfen";
    }
    void hostileAnswersEndOnlyTheirRequest()
    {
        QFETCH(QString, fault);
        QFETCH(QString, logged);
        QFETCH(QString, cause);
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        HttpTransport &t = e.client.transport();
        // Tighter limits than those of Env, set before the request. The one second for reading is
        // the "nach 1 s" in the cause expected for the trickling body.
        t.connectTimeoutMs = 500;
        t.readTimeoutMs = 1000;
        t.minBytesPerSecond = 1000;
        QByteArray deep;
        // 300 open tags exceed the limit of 256 levels. None is closed, so the text is not
        // well-formed either; the expected message shows that the depth is noticed before the
        // missing end tags.
        for (int i = 0; i < 300; ++i)
            deep += "<a>";
        e.server.setHandler([&](const TestHttpsServer::Request &) {
            TestHttpsServer::Reply r{200, QByteArray("<x/>")};
            if (fault == QLatin1String("trickle")) {
                // Announces 100000 bytes while the body has four, so the client goes on waiting
                // for the rest until one of its limits ends the request.
                r.declaredLength = 100000;
                r.trickleMs = 200;
            } else if (fault == QLatin1String("huge")) {
                // 1 shifted left by 30 is 1073741824, the number expected in the log. The message
                // speaks of announced bytes: the declared length is enough for the refusal, and no
                // such amount has to be sent.
                r.declaredLength = 1LL << 30;
                r.trickleMs = 200;
            } else if (fault == QLatin1String("deep")) {
                r.body = deep;
            }
            return r;
        });
        // Only the client is pointed elsewhere, to a port where no server is expected. The test
        // server keeps running for the second request.
        if (fault == QLatin1String("refused"))
            e.client.setEndpoint(QStringLiteral("https://127.0.0.1:1"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!e.client.execute(MwsOp::GetLatest9Orders, MwsCall{}).ok);
        // A generous bound against hanging; the exact limits show in the log text instead.
        QVERIFY(clock.elapsed() < 15000);
        const QString joined = e.joined();
        QVERIFY2(joined.contains(QStringLiteral("Unknown Exception: ")) && joined.contains(logged), qPrintable(joined));
        QVERIFY(!joined.contains(QStringLiteral("Signature")));
        // The access key id is part of the query string just as the signature is, so an error text
        // that quotes the full address would give it away.
        QVERIFY(!joined.contains(QStringLiteral("AKIAEXAMPLE")));
        QCOMPARE(e.faults, cause.isEmpty() ? QStringList() : QStringList{cause});

        // The same client goes on without loading its credentials again, which shows that the
        // failure left nothing behind that blocks it. The endpoint is set back for every row,
        // though only "refused" changed it.
        e.client.setEndpoint(e.server.endpoint());
        e.server.setHandler([](const TestHttpsServer::Request &) { return TestHttpsServer::Reply{200, QByteArray("<GetOrderResponse/>")}; });
        QVERIFY(e.client.execute(MwsOp::GetLatest9Orders, MwsCall{}).ok);
    }

    // A flat file without a charset is windows-1252 when its bytes are no valid UTF-8; a named one wins.
    void answersWithoutCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // Byte E4 followed by "n" is no valid UTF-8, so the bytes are read as windows-1252, where
        // E4 is "ä" and 80 is the euro sign. In the next row C3 A4 is valid UTF-8 for the same "ä"
        // and must not become two characters.
        QTest::newRow("windows-1252, none named") << QByteArray("text/plain") << QByteArray("H\xE4ndler-SKU\t\x80") << "Händler-SKU\t€";
        QTest::newRow("UTF-8, none named") << QByteArray("text/plain") << QByteArray("H\xC3\xA4ndler-SKU") << "Händler-SKU";
        QTest::newRow("no content type") << QByteArray() << QByteArray("H\xE4ndler") << "Händler";
        // The lone E4 is invalid in the charset named, yet there is no fallback: the expected text
        // carries the replacement character that fromUtf8 puts in its place.
        QTest::newRow("named charset wins") << QByteArray("text/plain; charset=UTF-8") << QByteArray("H\xE4ndler")
                                            << QString::fromUtf8(QByteArray("H\xE4ndler"));
    }
    void answersWithoutCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        e.server.setHandler([&](const TestHttpsServer::Request &) {
            TestHttpsServer::Reply r{200, body};
            r.contentType = contentType;
            return r;
        });
        MwsCall call;
        call.args = {{MwsArg::ReportType, "_GET_MERCHANT_LISTINGS_DATA_"}, {MwsArg::ReportID, "1"}};
        const MwsResult r = e.client.execute(MwsOp::GetReport, call);
        QVERIFY(r.ok);
        QCOMPARE(r.text, text);
    }

    void untrustedCertificateIsRefused()
    {
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        e.client.setCaCertificates(QString());
        // The server would answer with success, so the failure below comes from the connection and
        // not from the reply.
        e.server.setHandler([](const TestHttpsServer::Request &) { return TestHttpsServer::Reply{200, "<a/>"}; });
        QVERIFY(!e.client.execute(MwsOp::GetLatest9Orders, {}).ok);
        QVERIFY(e.entries.last().startsWith(QStringLiteral("Unknown Exception: ")));
        // The connection ends before any HTTP is exchanged, so the query string with its signature
        // is not sent to a server that could not prove its identity.
        QVERIFY(e.server.requests().isEmpty());
    }

    void fileNamesFromDataStayInTheTempFolder_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("parent") << "../../etc/x";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("control") << "a\nb";
    }
    void fileNamesFromDataStayInTheTempFolder()
    {
        QFETCH(QString, value);
        Env e;
        QVERIFY(e.client.LoadAmazonSecrets());
        MwsCall call;
        // The same value fills both arguments, since the two operations take different ones: one
        // names a report type, the other an order.
        call.args = {{MwsArg::ReportType, value}, {MwsArg::SingleOrderID, value}};
        QVERIFY(!e.client.execute(MwsOp::RequestReport, call).ok);
        QVERIFY(!e.client.execute(MwsOp::GetSingleOrder, call).ok);
        // The name is checked before anything is sent, so a value unfit for a file name costs no
        // request.
        QVERIFY(e.server.requests().isEmpty());
        QCOMPARE(e.entries.size(), 2);
        QVERIFY(e.entries.at(0).startsWith(QStringLiteral("Unknown Exception: Ungültiger Dateiname")));
    }
};

// Supplies a main function with a core application but no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestMwsClient)
#include "tst_mwsclient.moc"
