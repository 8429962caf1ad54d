// The MWS simulator: its own checks, and the program's MWS client against the running executable.
#include "MwsSandbox.h"

#include "formats/AmazonDates.h"
#include "mws/MwsClient.h"
#include "mws/MwsSigning.h"
#include "files/TGF.h"
#include "program/CoreContext.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"
#include "storage/EmbeddedDatabase.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kScenario = QStringLiteral(NERIO_SOURCE_DIR "/tools/mws-sandbox/scenarios/demo");

// Builds requests the way the program does, with the scenario's seller.
struct Signer
{
    QTemporaryDir dir;
    ManualClock clock;
    LogBook log{clock, dir.path() + QLatin1Char('/')};
    TDM2 dm{dir.path() + QStringLiteral("/k.key")};
    CoreContext core{clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), dir.path() + QLatin1Char('/')};
    MwsClient &client = core.mws;
    explicit Signer(const SandboxScenario &s, const QString &secret = QString())
    {
        log.setRunPendingEvents(false);
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        clock.setNow(QDateTime(utc.date(), utc.time()));
        client.setEndpoint(QStringLiteral("https://127.0.0.1:8443"));
        client.setCredentials({s.accessKeyId, secret.isEmpty() ? s.secretAccessKey : secret, s.merchantId, s.marketplaceId});
    }
    MwsSandbox::Request request(MwsOp op, const MwsCall &call = {})
    {
        const auto built = client.build(op, call, AmazonDates::GetTimeStamp(clock));
        MwsSandbox::Request r;
        r.method = "POST";
        r.path = MwsOperations::get(op).path;
        r.rawQuery = built.queryString.toUtf8();
        r.headers.insert("host", "127.0.0.1:8443");
        r.body = call.body;
        return r;
    }
};

QString errorCode(const QByteArray &xml)
{
    const int a = xml.indexOf("<Code>"), b = xml.indexOf("</Code>");
    return a < 0 ? QString() : QString::fromUtf8(xml.mid(a + 6, b - a - 6));
}

// Re-signs a query after its parameters were changed, as a client with different parameters would.
QByteArray signedQuery(QList<MwsSigning::Param> params, const QString &path, const QString &secret)
{
    const QString sts = MwsSigning::stringToSign(QStringLiteral("127.0.0.1"), path, params);
    params.append({QStringLiteral("Signature"), MwsSigning::MyEncodeUrl(MwsSigning::signature(secret.toUtf8(), sts))});
    return MwsSigning::queryString(params).toUtf8();
}
} // namespace

class TestMwsSandbox : public QObject
{
    Q_OBJECT

private slots:
    void acceptsCorrectlySignedRequestsAndRefusesTheRest_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("correct") << "" << 200 << "";
        QTest::newRow("host with port") << "port" << 200 << "";
        QTest::newRow("tampered parameter") << "tamper" << 403 << "SignatureDoesNotMatch";
        QTest::newRow("wrong secret") << "secret" << 403 << "SignatureDoesNotMatch";
        QTest::newRow("unknown access key") << "key" << 401 << "InvalidAccessKeyId";
        QTest::newRow("stale time stamp") << "stale" << 400 << "RequestExpired";
        QTest::newRow("missing parameter") << "missing" << 400 << "MissingParameter";
        QTest::newRow("other seller") << "seller" << 401 << "AccessDenied";
        QTest::newRow("wrong ContentMD5Value") << "md5" << 400 << "ContentMD5DoesNotMatch";
    }
    void acceptsCorrectlySignedRequestsAndRefusesTheRest()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, code);
        QTemporaryDir received;
        SandboxScenario scenario = SandboxScenario::load(kScenario);
        MwsSandbox sandbox(scenario, received.path());
        Signer signer(scenario, fault == QLatin1String("secret") ? QStringLiteral("wrong") : QString());
        if (fault == QLatin1String("key"))
            signer.client.setCredentials({QStringLiteral("AKIAUNKNOWN"), scenario.secretAccessKey, scenario.merchantId, scenario.marketplaceId});
        if (fault == QLatin1String("seller"))
            signer.client.setCredentials({scenario.accessKeyId, scenario.secretAccessKey, QStringLiteral("A3OTHER"), scenario.marketplaceId});
        if (fault == QLatin1String("stale"))
            signer.clock.advanceSecs(-16 * 60);

        const bool feed = fault == QLatin1String("md5");
        MwsCall call;
        call.body = "<AmazonEnvelope/>";
        MwsSandbox::Request r = signer.request(feed ? MwsOp::SubmitFulfillmentFeed : MwsOp::ListOrders, call);
        if (fault == QLatin1String("port")) {
            // Signed with host:port, as clients that keep the port do.
            auto built = signer.client.build(MwsOp::ListOrders, {}, AmazonDates::GetTimeStamp(signer.clock));
            built.params.removeLast();
            QList<MwsSigning::Param> p = built.params;
            const QString sts = MwsSigning::stringToSign(QStringLiteral("127.0.0.1:8443"), QStringLiteral("/Orders/2013-09-01"), p);
            p.append({QStringLiteral("Signature"), MwsSigning::MyEncodeUrl(MwsSigning::signature(scenario.secretAccessKey.toUtf8(), sts))});
            r.rawQuery = MwsSigning::queryString(p).toUtf8();
        }
        if (fault == QLatin1String("tamper"))
            r.rawQuery.replace("MarketplaceId.Id.1=A1PA6795UKMFR9", "MarketplaceId.Id.1=A1PA6795UKMFR8");
        if (fault == QLatin1String("missing")) {
            auto built = signer.client.build(MwsOp::ListOrders, {}, AmazonDates::GetTimeStamp(signer.clock));
            built.params.removeLast();
            built.params.removeIf([](const MwsSigning::Param &p) { return p.first == QLatin1String("MarketplaceId.Id.1"); });
            r.rawQuery = signedQuery(built.params, QStringLiteral("/Orders/2013-09-01"), scenario.secretAccessKey);
        }
        if (feed)
            r.body = "<AmazonEnvelope>changed</AmazonEnvelope>"; // after its digest was signed

        const MwsSandbox::Reply reply = sandbox.handle(r);
        QCOMPARE(reply.status, status);
        QCOMPARE(errorCode(reply.body), code);
        if (status == 200)
            QVERIFY(reply.body.contains("<ListOrdersResponse"));
        else
            QVERIFY(reply.body.contains("<ErrorResponse"));
    }

    void publishedSignatureIsAccepted()
    {
        // The AWS documentation example, signed by nobody's code here.
        QTemporaryDir received;
        SandboxScenario scenario = SandboxScenario::load(kScenario);
        scenario.accessKeyId = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
        scenario.secretAccessKey = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
        MwsSandbox sandbox(scenario, received.path());
        sandbox.setNow(QDateTime(QDate(2011, 10, 3), QTime(15, 19, 30), Qt::UTC));
        MwsSandbox::Request r;
        r.method = "POST";
        r.path = "/";
        r.headers.insert("host", "elasticmapreduce.amazonaws.com");
        r.rawQuery = "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Action=DescribeJobFlows&SignatureMethod=HmacSHA256&"
                     "SignatureVersion=2&Timestamp=2011-10-03T15%3A19%3A30&Version=2009-03-31&"
                     "Signature=wseguMzBRgA%2F4%2Ffan8ZwEa0PIF%2Bws4WFbTJcG1ts5RY%3D";
        // Past the signature and time checks, only the action is unknown to this service.
        QCOMPARE(errorCode(sandbox.handle(r).body), QStringLiteral("InvalidAction"));
        r.rawQuery.replace("DescribeJobFlows", "DescribeJobFlowz");
        QCOMPARE(errorCode(sandbox.handle(r).body), QStringLiteral("SignatureDoesNotMatch"));
    }

    // A scenario chooses each feed's processing result, failures included.
    void feedResultsFollowTheScenario()
    {
        QTemporaryDir dir;
        QFile::copy(kScenario + QStringLiteral("/seller.json"), dir.path() + QStringLiteral("/seller.json"));
        QFile::copy(QStringLiteral(NERIO_FIXTURES "/mws/interchange-amazon-mws-FeedProcessingSummary-flat-1error.txt"),
                    dir.path() + QStringLiteral("/summary.txt"));
        QFile feeds(dir.path() + QStringLiteral("/feeds.json"));
        QVERIFY(feeds.open(QIODevice::WriteOnly));
        feeds.write(R"({"byType": {"_POST_ORDER_FULFILLMENT_DATA_": [
                         {"processed": 9, "errors": [{"messageId": 3, "code": 18028, "message": "Versanddatum fehlt"}]},
                         {"processed": 3}],
                       "_UPLOAD_VAT_INVOICE_": [{"file": "summary.txt"}]}})");
        feeds.close();
        QTemporaryDir received;
        const SandboxScenario scenario = SandboxScenario::load(dir.path());
        MwsSandbox sandbox(scenario, received.path());
        Signer signer(scenario);
        auto submit = [&](MwsOp op) {
            MwsCall call;
            call.body = "<AmazonEnvelope/>";
            call.args = {{MwsArg::FeedOrderNumber, "302-1"}, {MwsArg::FeedRechnungsnummer, "R1"}};
            const QByteArray body = sandbox.handle(signer.request(op, call)).body;
            const int a = body.indexOf("<FeedSubmissionId>") + 18;
            return QString::fromLatin1(body.mid(a, body.indexOf("</FeedSubmissionId>") - a));
        };
        auto result = [&](const QString &id) {
            MwsCall call;
            call.args = {{MwsArg::FeedID, id}};
            return sandbox.handle(signer.request(MwsOp::GetFeedSubmissionResult, call));
        };
        const QString first = submit(MwsOp::SubmitFulfillmentFeed);
        const QString second = submit(MwsOp::SubmitFulfillmentFeed);
        const QString third = submit(MwsOp::SubmitFulfillmentFeed);
        const QString invoice = submit(MwsOp::SubmitInvoiceFeed);
        const QString inventory = submit(MwsOp::SubmitInventoryFeed);

        // Not processed yet, then the chosen result.
        const MwsSandbox::Reply early = result(first);
        QCOMPARE(early.status, 404);
        QVERIFY(early.body.contains("<Code>FeedProcessingResultNotReady</Code>"));
        sandbox.setNow(QDateTime::currentDateTimeUtc().addSecs(121));
        QDomDocument doc;
        QVERIFY(doc.setContent(result(first).body));
        auto text = [&doc](const char *name) { return doc.elementsByTagName(QLatin1String(name)).at(0).toElement().text(); };
        QCOMPARE(text("MessagesProcessed"), QStringLiteral("9"));
        QCOMPARE(text("MessagesSuccessful"), QStringLiteral("8"));
        QCOMPARE(text("MessagesWithError"), QStringLiteral("1"));
        QCOMPARE(text("ResultCode"), QStringLiteral("Error"));
        QCOMPARE(text("ResultMessageCode"), QStringLiteral("18028"));
        QCOMPARE(text("ResultDescription"), QStringLiteral("Versanddatum fehlt"));
        for (const QString &id : {second, third}) { // the last result of the list repeats
            QVERIFY(doc.setContent(result(id).body));
            QCOMPARE(text("MessagesProcessed"), QStringLiteral("3"));
            QCOMPARE(text("MessagesWithError"), QStringLiteral("0"));
        }
        const MwsSandbox::Reply flat = result(invoice);
        QVERIFY(flat.body.startsWith("Feed Processing Summary:"));
        QVERIFY(flat.contentType.startsWith("text/plain"));
        // A fulfillment feed Amazon could not read is reported as an error of its processing report.
        MwsCall broken;
        broken.body = "<AmazonEnvelope><Message><AmazonOrderID>1</AmazonOrderID></Message>";
        const QByteArray answer = sandbox.handle(signer.request(MwsOp::SubmitFulfillmentFeed, broken)).body;
        const int a = answer.indexOf("<FeedSubmissionId>") + 18;
        sandbox.setNow(QDateTime::currentDateTimeUtc().addSecs(300));
        const QByteArray report = result(QString::fromLatin1(answer.mid(a, answer.indexOf("</FeedSubmissionId>") - a))).body;
        QVERIFY2(doc.setContent(report), report.constData());
        // item code, carrier and date missing, and the parse error
        QCOMPARE(text("MessagesWithError"), QStringLiteral("4"));
        QVERIFY(doc.toString().contains(QStringLiteral("XML Parsing Error")));
        QVERIFY(doc.toString().contains(QStringLiteral("CarrierName missing")));
        QVERIFY(doc.setContent(result(inventory).body)); // no list: processed completely
        QCOMPARE(text("MessagesSuccessful"), QStringLiteral("1"));
    }

    void throttlesAtTheQuotaAndRecoversAtTheRestoreRate()
    {
        QTemporaryDir received;
        SandboxScenario scenario = SandboxScenario::load(kScenario);
        MwsSandbox sandbox(scenario, received.path());
        sandbox.setThrottling(true);
        Signer signer(scenario);
        MwsCall call;
        call.args = {{MwsArg::SingleOrderID, "302-1000001-1000001"}};
        auto status = [&] {
            signer.clock.setNow(QDateTime(sandbox.now().date(), sandbox.now().time()));
            return sandbox.handle(signer.request(MwsOp::GetSingleOrder, call)).status;
        };
        for (int i = 0; i < 6; ++i)
            QCOMPARE(status(), 200);
        QCOMPARE(status(), 503);
        sandbox.setNow(sandbox.now().addSecs(61)); // one request restored per minute
        QCOMPARE(status(), 200);
        QCOMPARE(status(), 503);

        QFile log(received.path() + QStringLiteral("/requests.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 9);
        const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
        QCOMPARE(last.value(QStringLiteral("action")).toString(), QStringLiteral("GetOrder"));
        QCOMPARE(last.value(QStringLiteral("error")).toString(), QStringLiteral("RequestThrottled"));
        QCOMPARE(last.value(QStringLiteral("status")).toInt(), 503);
    }

    void theProgramsClientAgainstTheRunningSandbox()
    {
        QTemporaryDir work;
        QProcess sandbox;
        sandbox.start(QStringLiteral(NERIO_BIN_DIR "/mws-sandbox"),
                      {QStringLiteral("--scenario"), kScenario, QStringLiteral("--received"), work.path() + QStringLiteral("/received")});
        QVERIFY(sandbox.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += sandbox.readAllStandardOutput()).contains("ca: "), 10000);
        QTRY_VERIFY_WITH_TIMEOUT((out += sandbox.readAllStandardOutput()).endsWith('\n'), 5000);
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QVERIFY(lines.value(0).startsWith("listening on https://127.0.0.1:"));
        const QString endpoint = QString::fromUtf8(lines.value(0).mid(13));
        const QString ca = QString::fromUtf8(lines.value(1).mid(4));

        ManualClock clock;
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        clock.setNow(QDateTime(utc.date(), utc.time()));
        LogBook log(clock, work.path() + QLatin1Char('/'));
        log.setRunPendingEvents(false);
        QStringList entries;
        connect(&log, &LogBook::entryAdded, this, [&entries](const QString &l) { entries << l.mid(20); });
        TDM2 dm(work.path() + QStringLiteral("/k.key"), &clock);
        EmbeddedDatabase::prepare(dm.nerio(), work.path(), QStringLiteral("nerio.db"));
        const SandboxScenario s = SandboxScenario::load(kScenario);
        dm.appendRow(QStringLiteral("apiAmazonSettings"), {{"merchantID", s.merchantId}, {"marketplaceID", s.marketplaceId},
                                                                  {"accessKeyID", s.accessKeyId}, {"secretAccessKey", s.secretAccessKey}});
        const QString temp = work.path() + QStringLiteral("/temp/");
        QDir().mkpath(temp);
        CoreContext core(clock, log, dm, QStringLiteral("Abc!23xyz_45QWE+"), temp);
        MwsClient &client = core.mws;
        client.setEndpoint(endpoint);
        client.setCaCertificates(ca);
        QVERIFY(client.LoadAmazonSecrets());

        struct Case { MwsOp op; MwsCall call; const char *expect; };
        MwsCall list;
        list.args = {{MwsArg::ReportType, "_GET_ORDERS_DATA_"}, {MwsArg::MaxCount, "50"}};
        MwsCall report;
        report.args = {{MwsArg::ReportType, "_GET_FLAT_FILE_ORDERS_DATA_"}, {MwsArg::ReportID, "11000000002"}};
        MwsCall request;
        request.args = {{MwsArg::ReportType, "_GET_MERCHANT_LISTINGS_DATA_"}};
        MwsCall feed;
        feed.body = MwsClient::textFeedBody(QStringLiteral("<AmazonEnvelope>\r\n<MessageType>Inventory</MessageType>\r\n</AmazonEnvelope>\r\n"));
        MwsCall latest;
        latest.items = {QStringLiteral("302-1000001-1000001"), QStringLiteral("302-1000002-1000002")};
        MwsCall single;
        single.args = {{MwsArg::SingleOrderID, "302-1000004-1000004"}};
        MwsCall invoice;
        invoice.body = QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
        invoice.args = {{MwsArg::FeedOrderNumber, "302-1000002-1000002"}, {MwsArg::FeedRechnungsnummer, "R100"}};
        MwsCall offers;
        offers.items = {QStringLiteral("10001"), QStringLiteral("10002"), QStringLiteral("unbekannt/1")};

        const QList<Case> cases{{MwsOp::ListOrders, {}, "302-1000004-1000004"},
                                {MwsOp::GetReportList, list, "11000000001"},
                                {MwsOp::GetReport, report, "Köln"},
                                {MwsOp::RequestReport, request, "_SUBMITTED_"},
                                {MwsOp::SubmitInventoryFeed, feed, "FeedSubmissionId"},
                                {MwsOp::SubmitFulfillmentFeed, feed, "FeedSubmissionId"},
                                {MwsOp::GetLatest9Orders, latest, "302-1000002-1000002"},
                                {MwsOp::GetSingleOrder, single, "Lukas Groß"},
                                {MwsOp::SubmitInvoiceFeed, invoice, "_UPLOAD_VAT_INVOICE_"}};
        QString invoiceFeedId;
        for (const Case &c : cases) {
            const MwsResult r = client.execute(c.op, c.call);
            QVERIFY2(r.ok, qPrintable(QLatin1String(MwsOperations::get(c.op).method) + QLatin1Char(' ') + entries.join(QLatin1Char('\n'))));
            QVERIFY2(r.text.contains(QString::fromUtf8(c.expect)), MwsOperations::get(c.op).method);
            if (c.op == MwsOp::SubmitInvoiceFeed)
                invoiceFeedId = client.XMLDocument1().elementsByTagName(QStringLiteral("FeedSubmissionId")).at(0).toElement().text();
        }
        // The flat file arrives in windows-1252, as the German marketplace sends it.
        QVERIFY(!invoiceFeedId.isEmpty());
        MwsCall result;
        result.args = {{MwsArg::FeedID, invoiceFeedId}};
        // Amazon has not processed it yet: the usual answer right after an upload.
        const MwsResult processing = client.execute(MwsOp::GetFeedSubmissionResult, result);
        QVERIFY(!processing.ok);
        QCOMPARE(processing.status, 404);
        QVERIFY(QString::fromUtf8(processing.body).contains(QStringLiteral("<Code>FeedProcessingResultNotReady</Code>")));
        const MwsResult lowest = client.execute(MwsOp::GetLowestOfferListings, offers);
        QVERIFY(lowest.ok);
        QVERIFY(lowest.text.contains(QStringLiteral("SellerSKU=\"unbekannt/1\" status=\"ClientError\"")));
        QVERIFY(lowest.text.contains(QStringLiteral("<Amount>26.40</Amount>")));

        // What the sandbox received: the invoice PDF byte for byte, with its feed options.
        QFile body(work.path() + QStringLiteral("/received/feeds/") + invoiceFeedId + QStringLiteral(".body"));
        QVERIFY(body.open(QIODevice::ReadOnly));
        QCOMPARE(body.readAll(), invoice.body);
        QFile meta(work.path() + QStringLiteral("/received/feeds/") + invoiceFeedId + QStringLiteral(".json"));
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(meta.readAll()).object().value(QStringLiteral("FeedOptions")).toString(),
                 QStringLiteral("metadata:orderid=302-1000002-1000002;metadata:invoicenumber=R100;metadata:documenttype=Invoice"));

        sandbox.terminate();
        QVERIFY(sandbox.waitForFinished(5000));
        QCOMPARE(sandbox.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sandbox.exitCode(), 0);
    }

    void faultsInjectedThroughTheControlEndpoint()
    {
        QTemporaryDir received;
        SandboxScenario scenario = SandboxScenario::load(kScenario);
        MwsSandbox sandbox(scenario, received.path());
        Signer signer(scenario);
        auto control = [&](const QByteArray &what, const QByteArray &query) {
            MwsSandbox::Request c;
            c.method = "POST";
            c.path = "/_control/" + what;
            c.rawQuery = query;
            return sandbox.handle(c).status;
        };
        QCOMPARE(control("fail", "action=ListOrders&count=2&status=503&code=ServiceUnavailable"), 200);
        QCOMPARE(errorCode(sandbox.handle(signer.request(MwsOp::ListOrders)).body), QStringLiteral("ServiceUnavailable"));
        QCOMPARE(sandbox.handle(signer.request(MwsOp::ListOrders)).status, 503);
        QCOMPARE(sandbox.handle(signer.request(MwsOp::ListOrders)).status, 200);
        QCOMPARE(control("nonxml", "action=ListOrders"), 200);
        QVERIFY(sandbox.handle(signer.request(MwsOp::ListOrders)).body.startsWith("<html>"));
        QCOMPARE(control("truncate", "action=ListOrders"), 200);
        QVERIFY(sandbox.handle(signer.request(MwsOp::ListOrders)).truncate);
        QCOMPARE(control("delay", "action=ListOrders&ms=250"), 200);
        QCOMPARE(sandbox.handle(signer.request(MwsOp::ListOrders)).delayMs, 250);
        MwsSandbox::Request remote;
        remote.path = "/_control/reset";
        remote.fromLoopback = false;
        QCOMPARE(sandbox.handle(remote).status, 403);
    }
};

QTEST_GUILESS_MAIN(TestMwsSandbox)
#include "tst_mwssandbox.moc"
