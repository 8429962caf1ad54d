// The feed documents, the answers read back and the CSV viewer's reader.
#include "formats/CsvReader.h"
#include "feeds/FeedDocuments.h"

#include <QDomDocument>
#include <QFile>
#include <QTest>

#include <ctime>

using namespace FeedDocuments;

class TestFeedDocuments : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void extractNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digits");
        QTest::newRow("signs and points") << QStringLiteral("Ab-1,5 x 20") << QStringLiteral("1520");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("two elements") << QStringLiteral("<a>1</a><b>0</b>") << QStringLiteral("10");
        QTest::newRow("non-ASCII digits") << QStringLiteral("\u0661\u0662 \uFF13") << QString();
    }
    void extractNumbers()
    {
        QFETCH(QString, text);
        QFETCH(QString, digits);
        QCOMPARE(ExtractNumbers(text), digits);
    }

    // The offset is the zone's at the ship date and build time, whatever the season the document is built in.
    void fulfillmentDateOffset_data()
    {
        QTest::addColumn<QDate>("shipDate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("January") << QDate(2025, 1, 5) << QStringLiteral("2025-01-05T14:07:09+01:00");
        QTest::newRow("July") << QDate(2025, 7, 5) << QStringLiteral("2025-07-05T14:07:09+02:00");
        QTest::newRow("day the clocks go forward") << QDate(2025, 3, 30) << QStringLiteral("2025-03-30T14:07:09+02:00");
    }
    void fulfillmentDateOffset()
    {
        QFETCH(QDate, shipDate);
        QFETCH(QString, expected);
        QCOMPARE(fulfillmentDate(shipDate, QTime(14, 7, 9, 450)), expected);
    }

    void trackingNumberAndXmlSafety()
    {
        QCOMPARE(trackingNumber(QStringLiteral("  1Z999AA1 \r\n00340434")), QStringLiteral("1Z999AA1"));
        QCOMPARE(trackingNumber(QStringLiteral("\n  \nJJD01")), QStringLiteral("JJD01"));
        QCOMPARE(trackingNumber(QStringLiteral(" \t")), QString());
        int dropped = 0;
        QCOMPARE(xmlSafe(QStringLiteral("00340\u001D434\u0001\tÜ\U0001F4E6"), &dropped), QStringLiteral("00340434\tÜ\U0001F4E6"));
        QCOMPARE(dropped, 2);
        QString lone = QStringLiteral("a");
        lone.append(QChar(0xD800));
        lone.append(QChar(0xFFFF));
        QCOMPARE(xmlSafe(lone, &dropped), QStringLiteral("a"));
        QCOMPARE(dropped, 2);
    }

    // Values with markup characters and umlauts come back equal from the document.
    void fulfillmentFeedParsesBack()
    {
        const Shipment s{QStringLiteral("302-1<&>\"'"), QStringLiteral("4711"), QStringLiteral("Deutsche Post & DHL \"Grüße\" <x>"),
                         QStringLiteral("00340'434"), QDate(2025, 1, 5)};
        const QByteArray doc = fulfillmentFeed(QStringLiteral("A2SELLER"), {s, s}, QTime(9, 1, 2));
        QVERIFY(doc.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
        QDomDocument d;
        QVERIFY(d.setContent(doc, true));
        const QDomElement root = d.documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("AmazonEnvelope"));
        QCOMPARE(root.attributeNS(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"), QStringLiteral("noNamespaceSchemaLocation")),
                 QStringLiteral("amzn-envelope.xsd"));
        auto text = [&d](const char *name, int i) { return d.elementsByTagName(QLatin1String(name)).at(i).toElement().text(); };
        QCOMPARE(text("MerchantIdentifier", 0), QStringLiteral("A2SELLER"));
        QCOMPARE(text("DocumentVersion", 0), QStringLiteral("1.01"));
        QCOMPARE(text("MessageType", 0), QStringLiteral("OrderFulfillment"));
        QCOMPARE(text("MessageID", 1), QStringLiteral("2"));
        QCOMPARE(text("AmazonOrderID", 1), s.orderId);
        QCOMPARE(text("CarrierName", 0), s.carrier);
        QCOMPARE(text("ShipperTrackingNumber", 0), s.tracking);
        QCOMPARE(text("ShippingMethod", 0), QStringLiteral("Standard"));
        QCOMPARE(text("AmazonOrderItemCode", 0), QStringLiteral("4711"));
        QCOMPARE(text("FulfillmentDate", 0), QStringLiteral("2025-01-05T09:01:02+01:00"));
    }

    void submissionIdIsReadOnlyFromItsPlace_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("id");
        QTest::newRow("documented") << QByteArray("<?xml version=\"1.0\"?><SubmitFeedResponse xmlns=\"http://mws.amazonaws.com/doc/2009-01-01/\">"
                                                  "<SubmitFeedResult><FeedSubmissionInfo><FeedSubmissionId>11223344</FeedSubmissionId>"
                                                  "</FeedSubmissionInfo></SubmitFeedResult></SubmitFeedResponse>")
                                    << QStringLiteral("11223344");
        QTest::newRow("empty id") << QByteArray("<R><SubmitFeedResult><FeedSubmissionInfo><FeedSubmissionId> </FeedSubmissionId>"
                                                "</FeedSubmissionInfo></SubmitFeedResult></R>")
                                  << QString();
        QTest::newRow("wrong place") << QByteArray("<R><FeedSubmissionInfo><FeedSubmissionId>9</FeedSubmissionId></FeedSubmissionInfo></R>")
                                     << QString();
        QTest::newRow("proxy page") << QByteArray("<html><body>Bitte anmelden</body></html>") << QString();
        QTest::newRow("error response") << QByteArray("<ErrorResponse><Error><Code>InternalError</Code></Error></ErrorResponse>") << QString();
    }
    void submissionIdIsReadOnlyFromItsPlace()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, id);
        QCOMPARE(submissionId(answer), id);
    }

    // Real processing reports: counts and the errors Amazon names.
    void processingSummaries_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("processed");
        QTest::addColumn<int>("successful");
        QTest::addColumn<QString>("firstProblem");
        QTest::newRow("flat, one error") << "interchange-amazon-mws-FeedProcessingSummary-flat-1error.txt" << true << 1 << 0
                                         << "79517 Order Id N/A is invalid or shipment has not yet been dispatched.";
        QTest::newRow("flat, warnings only") << "peddler-vcr-GetReport-FeedSummaryReport-flat-with-warnings.txt" << false << 20344 << 20344
                                             << QString();
        QTest::newRow("xml, three errors") << "interchange-amazon-mws-ProcessingReport-3errors-AmazonOrderID-AdditionalInfo.xml" << true
                                           << 4 << 1 << "18028 The data you submitted is incomplete or invalid. For help fixing this, "
                                                         "see http://sellercentral-europe.amazon.com/gp/help/30721";
        QTest::newRow("xml, one warning") << "interchange-amazon-mws-ProcessingReport-1warning-5000.xml" << false << 1 << 1 << QString();
    }
    void processingSummaries()
    {
        QFETCH(QString, file);
        QFETCH(bool, refused);
        QFETCH(int, processed);
        QFETCH(int, successful);
        QFETCH(QString, firstProblem);
        QFile f(QStringLiteral(NERIO_FIXTURES "/mws/") + file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const ProcessingSummary s = processingSummary(QString::fromLatin1(f.readAll()));
        QVERIFY(s.found);
        QCOMPARE(s.refused(), refused);
        QCOMPARE(s.processed, processed);
        QCOMPARE(s.successful, successful);
        QCOMPARE(s.problems.value(0), firstProblem);
    }

    void csv_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QStringList>>("rows");
        using L = QList<QStringList>;
        QTest::newRow("semicolon, windows-1252") << QByteArray("Artikel;Preis\r\nM\xFC" "ller;3,50\r\n")
                                                 << L{{"Artikel", "Preis"}, {QStringLiteral("Müller"), "3,50"}};
        QTest::newRow("comma, UTF-8 with BOM") << QByteArray("\xEF\xBB\xBFsku,qty\n\xC3\x84pfel,2\n")
                                               << L{{"sku", "qty"}, {QStringLiteral("Äpfel"), "2"}};
        QTest::newRow("quoted separator, quote and line break")
            << QByteArray("a;b;c\n\"x;y\";\"er sagte \"\"ja\"\"\";\"Zeile 1\r\nZeile 2\"\n")
            << L{{"a", "b", "c"}, {"x;y", "er sagte \"ja\"", "Zeile 1\r\nZeile 2"}};
        QTest::newRow("decimal commas stay in a semicolon file") << QByteArray("p;q\n1,5;2,5") << L{{"p", "q"}, {"1,5", "2,5"}};
        QTest::newRow("empty fields and no final line break") << QByteArray("a;;c\n;;") << L{{"a", "", "c"}, {"", "", ""}};
        QTest::newRow("empty file") << QByteArray() << L{};
    }
    void csv()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QStringList>, rows);
        QCOMPARE(CsvReader::read(bytes), rows);
    }
};

QTEST_GUILESS_MAIN(TestFeedDocuments)
#include "tst_feeddocuments.moc"
