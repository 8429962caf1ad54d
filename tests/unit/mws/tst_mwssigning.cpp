#include "formats/AmazonDates.h"
#include "mws/MwsClient.h"
#include "mws/MwsSigning.h"
#include "files/TGF.h"
#include "program/CoreContext.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/SqlDialect.h"
#include "storage/TDM2.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace AmazonDates;

namespace {
// A client that is only asked to build requests.
struct Builder
{
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(12, 0)), 2 * 3600}; // local UTC+2
    LogBook log{clock, dir.path() + QLatin1Char('/')};
    TDM2 dm{dir.path() + QStringLiteral("/k.key")};
    CoreContext core{clock, log, dm, QStringLiteral("0123456789abcdef"), dir.path() + QLatin1Char('/')};
    MwsClient &client = core.mws;
    Builder()
    {
        log.setRunPendingEvents(false);
        client.setCredentials({QStringLiteral("AKIAEXAMPLE"), QStringLiteral("secret"), QStringLiteral("A2SELLER"),
                               QStringLiteral("A1PA6795UKMFR9")});
    }
};
} // namespace

class TestMwsSigning : public QObject
{
    Q_OBJECT

private slots:
    void readsMwsAndGermanDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("german");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime t(QDate(2024, 5, 5), QTime(10, 20, 30), Qt::UTC); // naive: the fields as written
        QTest::newRow("Z") << "2024-05-05T10:20:30Z" << false << t;
        QTest::newRow("offset ignored") << "2024-05-05T10:20:30+02:00" << false << t;
        QTest::newRow("fraction ignored") << "2024-05-05T10:20:30.123Z" << false << t;
        QTest::newRow("German MEZ") << "05.05.2024 10:20:30 MEZ" << true << t;
        QTest::newRow("German MESZ") << "05.05.2024 10:20:30 MESZ" << true << t;
    }
    void readsMwsAndGermanDates()
    {
        QFETCH(QString, text);
        QFETCH(bool, german);
        QFETCH(QDateTime, expected);
        QCOMPARE(german ? MESTAmazonDatetoDate(text) : AmazonDatetoDate(text), expected);
    }

    // With the German time zone: the hour the clocks skip in March and the hour they repeat in October
    // convert like any other, in both directions; "a day ago" is 24 real hours.
    void daylightSavingChanges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::newRow("spring gap") << "2024-03-31T02:30:00Z" << QDate(2024, 3, 31) << QTime(2, 30);
        QTest::newRow("spring gap start") << "2024-03-31T02:00:00+00:00" << QDate(2024, 3, 31) << QTime(2, 0);
        QTest::newRow("autumn repeat") << "2024-10-27T02:30:00Z" << QDate(2024, 10, 27) << QTime(2, 30);
        QTest::newRow("autumn after") << "2024-10-27T03:00:00Z" << QDate(2024, 10, 27) << QTime(3, 0);
    }
    void daylightSavingChanges()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        const QDateTime v = AmazonDatetoDate(text);
        QVERIFY(v.isValid());
        QCOMPARE(v.date(), date);
        QCOMPARE(v.time(), time);
        QCOMPARE(DateTimeToAmazonDate(v), text.left(19) + QLatin1Char('Z'));
        QCOMPARE(SqlDialect::dateTimeText(v), date.toString(Qt::ISODate) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss.zzz")));
        const QString german = date.toString(QStringLiteral("dd.MM.yyyy ")) + time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" MEZ");
        QCOMPARE(MESTAmazonDatetoDate(german), v);
        QCOMPARE(SqlDialect::parseDateTime(SqlDialect::dateTimeText(v)), v);
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    }

    void aDayAgoIsTwentyFourHours_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("dayAgo");
        QTest::newRow("summer") << QDateTime(QDate(2024, 5, 5), QTime(10, 0)) << QDateTime(QDate(2024, 5, 4), QTime(10, 0));
        QTest::newRow("after spring change") << QDateTime(QDate(2024, 3, 31), QTime(10, 0)) << QDateTime(QDate(2024, 3, 30), QTime(9, 0));
        QTest::newRow("after autumn change") << QDateTime(QDate(2024, 10, 27), QTime(10, 0)) << QDateTime(QDate(2024, 10, 26), QTime(11, 0));
    }
    void aDayAgoIsTwentyFourHours()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, dayAgo);
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        ManualClock clock(now);
        const QDateTime got = clock.dayAgo();
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        QCOMPARE(got.date(), dayAgo.date());
        QCOMPARE(got.time(), dayAgo.time());
    }

    void badDatesRaiseAConversionError_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("date only") << "2024-05-05";
        QTest::newRow("month 13") << "2024-13-05T10:20:30Z";
        QTest::newRow("31 April") << "2024-04-31T10:20:30Z";
        QTest::newRow("hour 24") << "2024-05-05T24:00:00Z";
        QTest::newRow("letters") << "2024-05-xxT10:20:30Z";
    }
    void badDatesRaiseAConversionError()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(ConversionError, AmazonDatetoDate(text));
    }

    void writesTheRequestForm()
    {
        QCOMPARE(DateTimeToAmazonDate(QDateTime(QDate(2024, 5, 4), QTime(9, 5))), QStringLiteral("2024-05-04T09:05:00Z"));
        ManualClock utcPlus2(QDateTime(QDate(2024, 5, 5), QTime(12, 0, 0, 999)), 2 * 3600);
        QCOMPARE(GetTimeStamp(utcPlus2), QStringLiteral("2024-05-05T10:00:00Z"));
    }

    void percentEncoding_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("unreserved") << "AZaz09-_.~" << "AZaz09-_.~";
        QTest::newRow("blank plus slash") << "a b+c/d" << "a%20b%2Bc%2Fd";
        QTest::newRow("equals colon") << "=:" << "%3D%3A";
        QTest::newRow("umlaut") << "ä" << "%C3%A4";
        QTest::newRow("euro") << "€" << "%E2%82%AC";
        QTest::newRow("empty") << "" << "";
    }
    void percentEncoding()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(MwsSigning::MyEncodeUrl(in), out);
    }

    void publishedSignatureVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("signature");
        const QString sts = QStringLiteral(
            "\nelasticmapreduce.amazonaws.com\n/\nAWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Action=DescribeJobFlows&"
            "SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2011-10-03T15%3A19%3A30&Version=2009-03-31");
        QTest::newRow("GET") << QByteArray("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY") << QStringLiteral("GET") + sts
                             << "i91nKc4PWAt0JJIdXwz9HxZCJDdiy6cf/Mj6vPxyYIs=";
        QTest::newRow("POST") << QByteArray("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY") << QStringLiteral("POST") + sts
                              << "wseguMzBRgA/4/fan8ZwEa0PIF+ws4WFbTJcG1ts5RY=";
        QTest::newRow("blank") << QByteArray("secret")
                               << "POST\nmws-eu.amazonservices.com\nProducts/2011-10-01\nCool=Test%20with%20spaces"
                               << "JKuirYHlrTxwQYwG61ULhe+VkyngRdgokEOPSnnxieo=";
    }
    void publishedSignatureVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, text);
        QFETCH(QString, signature);
        QCOMPARE(MwsSigning::signature(key, text), signature);
    }

    void sortedLikeTheServiceSortsThem()
    {
        const QString sts = MwsSigning::stringToSign(
            QStringLiteral("elasticmapreduce.amazonaws.com"), QStringLiteral("/"),
            {{"Version", "2009-03-31"}, {"Timestamp", "2011-10-03T15%3A19%3A30"}, {"Action", "DescribeJobFlows"},
             {"SignatureVersion", "2"}, {"AWSAccessKeyId", "AKIAIOSFODNN7EXAMPLE"}, {"SignatureMethod", "HmacSHA256"}});
        QCOMPARE(MwsSigning::signature("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", sts),
                 QStringLiteral("wseguMzBRgA/4/fan8ZwEa0PIF+ws4WFbTJcG1ts5RY="));
    }

    void listOrdersStringToSign()
    {
        Builder b;
        b.clock.setNow(QDateTime(QDate(2024, 5, 5), QTime(12, 0))); // 10:00 UTC
        const auto built = b.client.build(MwsOp::ListOrders, {}, GetTimeStamp(b.clock));
        QCOMPARE(built.stringToSign,
                 QStringLiteral("POST\nmws-eu.amazonservices.com\n/Orders/2013-09-01\n"
                                "AWSAccessKeyId=AKIAEXAMPLE&Action=ListOrders&LastUpdatedAfter=2024-05-04T12%3A00%3A00Z&"
                                "MarketplaceId.Id.1=A1PA6795UKMFR9&SellerId=A2SELLER&SignatureMethod=HmacSHA256&"
                                "SignatureVersion=2&Timestamp=2024-05-05T10%3A00%3A00Z&Version=2013-09-01"));
        const QString signature = MwsSigning::MyEncodeUrl(MwsSigning::signature("secret", built.stringToSign));
        QCOMPARE(built.queryString,
                 QStringLiteral("AWSAccessKeyId=AKIAEXAMPLE&Action=ListOrders&LastUpdatedAfter=2024-05-04T12%3A00%3A00Z&"
                                "MarketplaceId.Id.1=A1PA6795UKMFR9&SellerId=A2SELLER&SignatureMethod=HmacSHA256&"
                                "SignatureVersion=2&Timestamp=2024-05-05T10%3A00%3A00Z&Version=2013-09-01&Signature=")
                     + signature);
        QCOMPARE(built.url, QByteArray("https://mws-eu.amazonservices.com:443/Orders/2013-09-01?") + built.queryString.toUtf8());
    }

    void manySkusSortByteWiseButTravelInOrder()
    {
        Builder b;
        MwsCall call;
        for (int i = 1; i <= 12; ++i)
            call.items << QStringLiteral("SKU-%1").arg(i);
        call.items.insert(4, QString()); // empty SKUs are left out and do not take a number
        call.items << QStringLiteral("Größe M/L blau");
        const auto built = b.client.build(MwsOp::GetLowestOfferListings, call, QStringLiteral("2024-05-05T10:00:00Z"));

        QStringList queryOrder;
        for (const auto &p : built.params)
            if (p.first.startsWith(QStringLiteral("SellerSKUList")))
                queryOrder << p.first.mid(24);
        QCOMPARE(queryOrder.first(), QStringLiteral("1"));
        QCOMPARE(queryOrder.at(1), QStringLiteral("2"));
        QCOMPARE(queryOrder.size(), 13);
        const QString sts = built.stringToSign;
        const int p1 = sts.indexOf(QStringLiteral("SellerSKU.1=")), p10 = sts.indexOf(QStringLiteral("SellerSKU.10=")),
                  p11 = sts.indexOf(QStringLiteral("SellerSKU.11=")), p2 = sts.indexOf(QStringLiteral("SellerSKU.2="));
        QVERIFY(p1 < p10 && p10 < p11 && p11 < p2);
        QVERIFY(sts.contains(QStringLiteral("SellerSKU.13=Gr%C3%B6%C3%9Fe%20M%2FL%20blau")));
        QVERIFY(built.queryString.contains(QStringLiteral("SellerSKU.13=Gr%C3%B6%C3%9Fe%20M%2FL%20blau")));
        QVERIFY(built.queryString.endsWith(QStringLiteral("&Signature=")
                                           + MwsSigning::MyEncodeUrl(MwsSigning::signature("secret", sts))));
    }

    void feedDigestCoversExactlyTheBodySent()
    {
        QFile f(QStringLiteral(NERIO_FIXTURES "/mws/peddler-vcr-GetReport-FeedSummaryReport-flat-1record.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        Builder b;
        MwsCall call;
        call.body = f.readAll();
        auto built = b.client.build(MwsOp::SubmitFulfillmentFeed, call, QStringLiteral("2024-05-05T10:00:00Z"));
        QCOMPARE(built.contentMd5Base64, QStringLiteral("rkkx1Xv/k56/onrN0m7E/Q=="));
        QVERIFY(built.queryString.contains(QStringLiteral("ContentMD5Value=rkkx1Xv%2Fk56%2FonrN0m7E%2FQ%3D%3D")));

        call.body = MwsClient::textFeedBody(QStringLiteral("\r\n  mws \r\n"));
        QCOMPARE(call.body, QByteArray("mws"));
        QCOMPARE(b.client.build(MwsOp::SubmitInventoryFeed, call, QString()).contentMd5Base64,
                 QStringLiteral("mA5nPbh1CSx9M3dbkr3Cyg=="));
        QCOMPARE(MwsClient::textFeedBody(QStringLiteral("<a>\r\nä</a>\r\n")), QByteArray("<a>\n\xC3\xA4</a>"));
    }

    void invoiceFeedOptionsAreEncoded()
    {
        Builder b;
        MwsCall call;
        call.args = {{MwsArg::FeedOrderNumber, "302-1234567-1234567"}, {MwsArg::FeedRechnungsnummer, "R 100"}};
        const auto built = b.client.build(MwsOp::SubmitInvoiceFeed, call, QStringLiteral("2024-05-05T10:00:00Z"));
        QVERIFY(built.queryString.contains(QStringLiteral(
            "FeedOptions=metadata%3Aorderid%3D302-1234567-1234567%3Bmetadata%3Ainvoicenumber%3DR%20100%3B"
            "metadata%3Adocumenttype%3DInvoice&PurgeAndReplace=false")));
        QVERIFY(built.queryString.startsWith(QStringLiteral("AWSAccessKeyId=AKIAEXAMPLE&Action=SubmitFeed&"
                                                            "MarketplaceIdList.Id.1=A1PA6795UKMFR9&Merchant=A2SELLER&")));
    }

    void everyOperationNamesTheSellerAsItsSectionDoes()
    {
        Builder b;
        for (const MwsOperationDef &d : MwsOperations::all()) {
            MwsCall call;
            call.items << QStringLiteral("X");
            const QString q = b.client.build(d.op, call, QStringLiteral("2024-05-05T10:00:00Z")).queryString;
            const bool ordersOrProducts = QByteArray(d.path) != "/";
            QVERIFY2(q.contains(QStringLiteral("SellerId=A2SELLER")) == ordersOrProducts, d.method);
            QVERIFY2(q.contains(QStringLiteral("Merchant=A2SELLER")) == !ordersOrProducts, d.method);
            QVERIFY2(!q.contains(QStringLiteral("secret")), d.method);
            QVERIFY2(q.contains(QStringLiteral("Version=") + QLatin1String(d.version)), d.method);
        }
    }
};

QTEST_GUILESS_MAIN(TestMwsSigning)
#include "tst_mwssigning.moc"
