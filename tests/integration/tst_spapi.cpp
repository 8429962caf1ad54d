// The SP-API gateway against the sandbox's SP-API mode, every request held against Amazon's models.
#include "ReceivedFeeds.h"
#include "SpApiRig.h"

#include "feeds/FeedDocuments.h"
#include "program/StatusLine.h"
#include "spapi/GzipStream.h"
#include "spapi/SpApiOrders.h"
#include "spapi/SpApiReports.h"
#include "pricing/Pricing.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTest>


namespace {
// n listings "P00000".. in one transaction.
void addListings(SpRig &r, int n)
{
    QSqlQuery q(r.dm.nerio().database());
    QVERIFY(r.dm.nerio().database().transaction());
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO apiAmazonArtikel (sku, add_delete) VALUES (?, 'a')")));
    for (int i = 0; i < n; ++i) {
        q.addBindValue(QStringLiteral("P%1").arg(i, 5, 10, QLatin1Char('0')));
        QVERIFY(q.exec());
    }
    QVERIFY(r.dm.nerio().database().commit());
}
} // namespace

class TestSpApi : public QObject
{
    Q_OBJECT

private slots:
    // The list step finds the DONE report, records it under the program's type name and downloads it through
    // the pre-signed URL, decoded as windows-1252 (Amazon's "Cp1252"); one LWA exchange serves every request.
    void aReportArrivesThroughTheReportsApi()
    {
        SpRig r;
        QVERIFY(r.reports.Arbeitsschritt(2));
        QCOMPARE(r.fetched(), QStringList{"601"});
        QCOMPARE(r.storedText(QStringLiteral("601")), kLiteText);
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportType FROM apiAmazonReportList")).toString(), kLite);
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportAvailable FROM apiAmazonReportList")).toString().left(10), QStringLiteral("2024-05-05"));
        QVERIFY(!r.reports.Arbeitsschritt(2)); // known: neither added nor downloaded again
        QCOMPARE(r.count(QStringLiteral("LWA")), 1);
        QCOMPARE(r.count(QStringLiteral("getReportDocument")), 1);
        // evaluated as an MWS report is
        r.reports.ReportsAuswerten();
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList")).toInt(), 1);
        QCOMPARE(r.scalar(QStringLiteral("SELECT quantity FROM apiAmazonArtikel WHERE sku='Becher-ä'")).toInt(), 3);
        r.conformsToTheModels();
    }

    // A requested report goes as createReport with its SP-API name and the marketplace; once done it is listed.
    void aRequestedReportIsCreatedThenListed()
    {
        SpRig r(QList<ScenarioReport>{});
        QVERIFY(r.reports.AmzReportAnfordern(QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_")));
        const QJsonObject create = r.requests().last();
        QCOMPARE(create.value(QStringLiteral("action")).toString(), QStringLiteral("createReport"));
        const QJsonObject body = QJsonDocument::fromJson(create.value(QStringLiteral("body")).toString().toUtf8()).object();
        QCOMPARE(body.value(QStringLiteral("reportType")).toString(), QStringLiteral("GET_MERCHANT_LISTINGS_DATA"));
        QCOMPARE(body.value(QStringLiteral("marketplaceIds")).toArray().first().toString(), QStringLiteral("A1PA6795UKMFR9"));
        r.conformsToTheModels();
    }

    // Faults: a clear German line, nothing stored, the report downloaded at a later turn.
    void faultsStoreNothingAndRetry_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::newRow("refresh token revoked") << "revoke" << "LWA lehnt das Refresh-Token ab (invalid_grant)";
        QTest::newRow("expired document URL") << "expired" << "Dokument-Adresse abgelaufen (HTTP 403";
        QTest::newRow("GZIP that does not inflate") << "corrupt" << "GZIP-Dokument lässt sich nicht entpacken";
        QTest::newRow("throttled") << "429" << "SP-API drosselt getReportDocument (HTTP 429)";
        QTest::newRow("document cut off") << "truncate" << "Report 601 nicht übernommen";
    }
    void faultsStoreNothingAndRetry()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        SpRig r;
        if (fault == QLatin1String("revoke"))
            r.sandbox->revokeRefreshToken();
        else if (fault == QLatin1String("429"))
            r.sandbox->failNext(QStringLiteral("getReportDocument"), 1, 429, QStringLiteral("QuotaExceeded"));
        else if (fault == QLatin1String("truncate"))
            r.sandbox->truncateNext(QStringLiteral("document"), 1);
        else
            r.sandbox->setDocuments(fault);
        r.reports.Arbeitsschritt(2);
        QVERIFY2(r.capture.anyContains(line), qPrintable(r.entries.join(QLatin1Char('\n'))));
        QVERIFY(r.fetched().isEmpty());
        if (fault == QLatin1String("429"))
            QVERIFY(r.capture.anyContains(QStringLiteral("(RequestId "))); // Amazon's id goes with the error

        // mended: the next turn takes it (a recorded report by GetMissingReports)
        SpRig mended;
        mended.reports.Arbeitsschritt(2);
        QCOMPARE(mended.fetched(), QStringList{"601"});
        if (fault != QLatin1String("revoke")) {
            r.sandbox->setDocuments(QString());
            r.advance(3600);
            r.reports.GetMissingReports();
            QCOMPARE(r.fetched(), QStringList{"601"});
            QCOMPARE(r.storedText(QStringLiteral("601")), kLiteText);
            r.conformsToTheModels();
        }
        mended.conformsToTheModels();
    }

    // The shipping order report carries buyer data: its document is asked with a Restricted Data Token for
    // its own path (kept for the next request of that path); without the role nothing is stored and the log says so.
    void aRestrictedReportNeedsItsToken_data()
    {
        QTest::addColumn<bool>("role");
        QTest::newRow("with the role") << true;
        QTest::newRow("without the role") << false;
    }
    void aRestrictedReportNeedsItsToken()
    {
        QFETCH(bool, role);
        const QString text = QStringLiteral("order-id\torder-item-id\r\n302-1\tI1\r\n");
        SpRig r({{"701", QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_"), day(5, 8), text}});
        r.sandbox->setNoBuyerRole(!role);
        r.reports.Arbeitsschritt(7);
        r.reports.GetMissingReports();
        if (role) {
            QCOMPARE(r.count(QStringLiteral("createRestrictedDataToken")), 1);
            QCOMPARE(r.storedText(QStringLiteral("701")), text);
        } else {
            QVERIFY(r.fetched().isEmpty());
            QVERIFY(r.capture.anyContains(QStringLiteral("SP-API verweigert createRestrictedDataToken")));
        }
        r.conformsToTheModels();
    }

    // A GZIP document is inflated as it arrives.
    void aGzipDocumentIsInflated()
    {
        SpRig r;
        r.sandbox->setDocuments(QStringLiteral("gzip"));
        QVERIFY(r.reports.Arbeitsschritt(2));
        QCOMPARE(r.storedText(QStringLiteral("601")), kLiteText);
    }

    // The program's own copy of getReports' usage plan (burst 10, one per 45 s): an eleventh list waits
    // without a request instead of meeting a 429.
    void theUsagePlanIsKeptWithoutThrottling()
    {
        SpRig r(QList<ScenarioReport>{});
        r.sandbox->setThrottling(true);
        for (int i = 0; i < 11; ++i)
            r.reports.Arbeitsschritt(2);
        QCOMPARE(r.count(QStringLiteral("getReports")), 10);
        for (const QJsonObject &o : r.requests())
            QVERIFY(o.value(QStringLiteral("status")).toInt() != 429);
        r.advance(46);
        r.reports.Arbeitsschritt(2);
        QCOMPARE(r.count(QStringLiteral("getReports")), 11);
    }

    // Amazon's own getOrder example through the mapping: the columns the XML order report's evaluation fills.
    void theMappingOnAmazonsExample()
    {
        const QJsonObject order = QJsonDocument::fromJson(fixture(QStringLiteral("spapi/examples/getOrder_2026-01-01.200.example.json")))
                                      .object()
                                      .value(QStringLiteral("order"))
                                      .toObject();
        const QJsonObject item = order.value(QStringLiteral("orderItems")).toArray().first().toObject();
        const QVariantMap v = SpApiOrders::itemColumns(order, item, QDateTime(QDate(2024, 12, 26), QTime(10, 0)));
        const QList<QPair<const char *, QVariant>> expected{
            {"OrderID", "202-1234567-8901234"},       {"OrderItemID", "20212345678901"},
            {"SKU", "ECHO-DOT-4-UK-CHARCOAL-3PACK"},  {"QuantityPurchased", 3.0},
            {"ItemPrice", 92.97},                     {"ShippingPrice", 11.0}, // TAX on top of ITEM and SHIPPING
            {"ItemTax", 3.0},                         {"ShippingTax", 1.0},
            {"BuyerEmail", "buyer-email@marketplace.amazon.co.uk"}, {"BuyerName", "James Wilson"},
            {"RecipientName", "James Wilson"},        {"ShipAddress1", "123 High Street"},
            {"ShipCity", "Manchester"},               {"ShipPostalCode", "M1 2AB"},
            {"ShipCountry", "GB"},                    {"ShipPhoneNumber", "+44 161 123 4567"},
            {"OrderStatus", "Shipped"},               {"Fulfillment", "MFN"},
            {"ShipServiceLevel", "STANDARD"},         {"IsPrime", 1},
            {"OrderCurrency", "GBP"}};
        for (const auto &[column, value] : expected)
            QVERIFY2(v.value(QLatin1String(column)) == value,
                     qPrintable(QLatin1String(column) + QStringLiteral(": ") + v.value(QLatin1String(column)).toString()));
        QCOMPARE(v.value(QStringLiteral("PurchaseDate")).toDateTime().toUTC(), QDateTime(QDate(2024, 12, 25), QTime(9, 15), Qt::UTC));
        QCOMPARE(v.value(QStringLiteral("LatestShipDate")).toDateTime().toUTC(), QDateTime(QDate(2024, 12, 26), QTime(23, 59, 59), Qt::UTC));
    }

    // The order list creates the rows of new items as the XML order report's evaluation does; an item that has
    // its row (from any road) is never created again and gets the order's data; every page is followed.
    void ordersArriveThroughTheOrdersApi()
    {
        QJsonArray orders{scenarioOrder(QStringLiteral("302-1"), {scenarioItem(QStringLiteral("I1"), QStringLiteral("10001"), 2, QStringLiteral("25.80"))}),
                          scenarioOrder(QStringLiteral("302-2"), {scenarioItem(QStringLiteral("I2"), QStringLiteral("10002"), 1, QStringLiteral("9.90")),
                                                                  scenarioItem(QStringLiteral("I3"), QStringLiteral("10003"), 1, QStringLiteral("4.50"))},
                                        {{"FulfillmentChannel", "AFN"}, {"OrderStatus", "Shipped"}})};
        for (int i = 0; i < 230; ++i)
            orders.append(scenarioOrder(QStringLiteral("303-%1").arg(i), {scenarioItem(QStringLiteral("J%1").arg(i), QStringLiteral("S"), 1, QStringLiteral("1.00"))}));
        SpRig r(QList<ScenarioReport>{}, orders);
        // an FBA item the shipments report brought first
        r.dm.appendRow(QStringLiteral("ImportAmazon"), {{"ID", "x"}, {"OrderID", "302-2"}, {"OrderItemID", "I3"}, {"SKU", "10003"}});
        QVERIFY(r.orders.AmzGetOrderList());
        QCOMPARE(r.count(QStringLiteral("searchOrders")), 3); // 100 a page
        const QStringList rows = r.items();
        QCOMPARE(rows.size(), 233);
        QCOMPARE(rows.at(0), QStringLiteral("302-1|I1|10001|2|25.8|k@marketplace.amazon.de|Jörg Übel|Köln|Unshipped|MFN|1|1"));
        QCOMPARE(rows.at(1), QStringLiteral("302-2|I2|10002|1|9.9|k@marketplace.amazon.de|Jörg Übel|Köln|Shipped|AFN|1|1"));
        // kept, not created again; with the order's data, and what it lacked filled
        QCOMPARE(rows.at(2), QStringLiteral("302-2|I3|10003||4.5|k@marketplace.amazon.de|Jörg Übel|Köln|Shipped|AFN|1|1"));
        QVERIFY(r.orders.AmzGetOrderList());
        QCOMPARE(r.items().size(), 233); // nothing twice
        r.conformsToTheModels();
    }

    // After a start the list reaches 30 days back (orders that came while the program was off), then it goes
    // on from where the last complete list began.
    void noOrderIsLostWhileTheProgramWasOff()
    {
        SpRig r(QList<ScenarioReport>{}, {scenarioOrder(QStringLiteral("302-9"), {scenarioItem(QStringLiteral("I9"), QStringLiteral("A"), 1, QStringLiteral("1.00"))},
                                                        {{"PurchaseDate", "2024-04-25T07:00:00Z"}, {"LastUpdateDate", "2024-04-25T07:30:00Z"}})});
        QVERIFY(r.orders.AmzGetOrderList());
        QCOMPARE(r.items().size(), 1);
        r.advance(1800);
        QVERIFY(r.orders.AmzGetOrderList());
        const QString query = r.requests().last().value(QStringLiteral("query")).toString();
        QVERIFY2(query.contains(QLatin1String("lastUpdatedAfter=2024-05-05T09%3A50%3A00Z")), qPrintable(query)); // the first list began 10:00 UTC
    }

    // Without the role for buyer data the rows come without buyer and address, and the log book says why once.
    void withoutTheBuyerRoleTheLogSaysSo()
    {
        SpRig r(QList<ScenarioReport>{}, {scenarioOrder(QStringLiteral("302-1"), {scenarioItem(QStringLiteral("I1"), QStringLiteral("A"), 1, QStringLiteral("1.00"))}),
                                          scenarioOrder(QStringLiteral("302-2"), {scenarioItem(QStringLiteral("I2"), QStringLiteral("B"), 1, QStringLiteral("1.00"))})});
        r.sandbox->setNoBuyerRole(true);
        QVERIFY(r.orders.AmzGetOrderList());
        QCOMPARE(r.entries.filter(QStringLiteral("ohne Käuferdaten")).size(), 1);
        QVERIFY(r.scalar(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE BuyerEmail IS NULL")).toInt() == 2);
    }

    // The refresh gives rows still without LatestShipDate the order's data, one getOrder per order.
    void theRefreshAsksGetOrder()
    {
        SpRig r(QList<ScenarioReport>{}, {scenarioOrder(QStringLiteral("302-1"), {scenarioItem(QStringLiteral("I1"), QStringLiteral("A"), 1, QStringLiteral("1.00"))})});
        r.dm.appendRow(QStringLiteral("ImportAmazon"), {{"ID", "x"}, {"OrderID", "302-1"}, {"OrderItemID", "I1"}, {"ErstelltDatum", r.clock.now()}});
        r.orders.Letzte9OrderHolen();
        QCOMPARE(r.count(QStringLiteral("getOrder")), 1);
        QCOMPARE(r.scalar(QStringLiteral("SELECT OrderStatus FROM ImportAmazon")).toString(), QStringLiteral("Unshipped"));
        QVERIFY(!r.scalar(QStringLiteral("SELECT LatestShipDate FROM ImportAmazon")).isNull());
        r.conformsToTheModels();
    }

    // A shipped item is confirmed through the Feeds API (document, upload, feed) with Amazon's carrier code,
    // stamped once Amazon accepted the feed; an invoice goes as UPLOAD_VAT_INVOICE with its feed options and
    // its processing result comes back through getFeed and getFeedDocument.
    void feedsGoThroughTheFeedsApi()
    {
        SpRig r(QList<ScenarioReport>{});
        const QString invoices = r.dir.path() + QStringLiteral("/BelegePDF/R/");
        r.feeds.setInvoiceFolder([&invoices] { return invoices; });
        QSqlDatabase db = r.dm.nerio().database();
        QSqlQuery(db).exec(QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES ('A1', 'L1')"));
        QSqlQuery(db).exec(QStringLiteral("INSERT INTO Lieferschein (Nummerkomplett, Versanddatum, Paketdienst, Paketnummer) VALUES "
                                          "('L1', '2024-05-04 16:00:00.000', 'DHL Paket', '00340434')"));
        r.dm.appendRow(QStringLiteral("ImportAmazon"), {{"ID", "1"}, {"OrderID", "302-1"}, {"OrderItemID", "I1"}, {"OrderStatus", "Unshipped"},
                                                        {"ItemPrice", 11.9}, {"ItemTax", 1.9}, {"ShippingPrice", 4.9}, {"ShippingTax", 0.78},
                                                        {"BuyerEmail", "k@marketplace.amazon.de"}, {"ReferenzAuftrag", "A1"},
                                                        {"ReferenzRechnung", "R1"}, {"ErstelltDatum", r.clock.now().addDays(-1)}});
        writeTestFile(invoices + QStringLiteral("R1.pdf"), "%PDF-1.4\n%%EOF\n");
        QFile pdf(invoices + QStringLiteral("R1.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadWrite));
        QVERIFY(pdf.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120), QFileDevice::FileModificationTime));

        r.feeds.CreateFulfillmentFeed();
        r.feeds.Rechnungsfeed();
        const ReceivedFeeds received = ReceivedFeeds::read(r.dir.path() + QStringLiteral("/received"));
        QCOMPARE(received.confirmations.value(QStringLiteral("I1")), 1);
        QCOMPARE(received.uploads.value(QStringLiteral("R1")), 1);
        QVERIFY(!r.scalar(QStringLiteral("SELECT ShipmentSended FROM ImportAmazon")).isNull());
        QVERIFY(!r.scalar(QStringLiteral("SELECT RechnungFeedID FROM ImportAmazon")).isNull());
        for (const char *op : {"createFeedDocument", "upload", "createFeed"})
            QCOMPARE(r.count(QLatin1String(op)), 2);
        // the invoice's feed options, as Amazon's VAT invoice upload reads them
        for (const QJsonObject &o : r.requests())
            if (o.value(QStringLiteral("action")) == QLatin1String("createFeed")
                && o.value(QStringLiteral("body")).toString().contains(QLatin1String("UPLOAD_VAT_INVOICE")))
                for (const char *option : {"\"metadata:invoicenumber\":\"R1\"", "\"metadata:totalamount\":\"16.80\"",
                                           "\"metadata:totalvatamount\":\"2.68\""})
                    QVERIFY2(o.value(QStringLiteral("body")).toString().contains(QLatin1String(option)), option);

        r.advance(3 * 3600);
        r.feeds.HoleFeedResults();
        QCOMPARE(r.count(QStringLiteral("getFeed")), 1);
        QCOMPARE(r.count(QStringLiteral("getFeedDocument")), 1);
        QVERIFY(!r.scalar(QStringLiteral("SELECT RechnungFeedResult FROM ImportAmazon")).toString().isEmpty());
        r.conformsToTheModels();
    }

    // The lowest offers: one getListingOffersBatch for the SKUs; the lowest landed price of the other sellers'
    // offers (the seller's own is left out), with its listing price and shipping; no other offer: 0.
    void lowestOffersComeInOneBatch()
    {
        const QByteArray offers = R"({"L1": [{"listingPrice": "12.50", "shipping": "2.90"}],
                                      "L2": [{"listingPrice": "9.00", "shipping": "0.00"}, {"listingPrice": "8.50", "shipping": "1.00"}]})";
        SpRig r(QList<ScenarioReport>{}, {}, {{QStringLiteral("offers.json"), offers}});
        for (const char *sku : {"L1", "L2", "L3"})
            r.dm.appendRow(QStringLiteral("apiAmazonArtikel"), {{"sku", QLatin1String(sku)}, {"add_delete", "a"}});
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        QCOMPARE(r.count(QStringLiteral("getListingOffersBatch")), 1);
        QCOMPARE(tableRows(r.dm.nerio().database(), QStringLiteral("SELECT sku, lowestprice, lowestprice_landing, lowestprice_shipment, "
                                                                   "lowestprice_date IS NOT NULL FROM apiAmazonArtikel ORDER BY sku")),
                 (QStringList{"L1|12.5|15.4|2.9|1", "L2|9|9|0|1", "L3|0|0|0|1"}));
        r.conformsToTheModels();
    }

    // One step asks batch after batch at the pace of the usage plan (getListingOffersBatch: one every two
    // seconds) until every listing had its turn or the step's bound is reached; Amazon never answers 429.
    void aStepAsksBatchesWhileThePlanAllows_data()
    {
        QTest::addColumn<int>("skus");
        QTest::addColumn<int>("batches");
        QTest::newRow("100 listings, all in one step") << 100 << 5;
        QTest::newRow("1,000 listings, the step's bound") << 1000 << 10;
    }
    void aStepAsksBatchesWhileThePlanAllows()
    {
        QFETCH(int, skus);
        QFETCH(int, batches);
        SpRig r(QList<ScenarioReport>{});
        addListings(r, skus);
        const QDateTime before = r.clock.now();
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        QCOMPARE(r.count(QStringLiteral("getListingOffersBatch")), batches);
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonArtikel WHERE lowestprice_date IS NOT NULL")).toInt(), batches * 20);
        const qint64 waited = before.msecsTo(r.clock.now());
        QVERIFY2(waited >= (batches - 1) * 2000 && waited < Pricing::StepBoundMs, qPrintable(QString::number(waited)));
        for (const QJsonObject &o : r.requests())
            QVERIFY2(o.value(QStringLiteral("status")).toInt() != 429, "throttled");
        // the next step goes on with the listings not asked yet
        if (skus > batches * 20) {
            r.advance(600);
            QVERIFY(r.pricing.AmzGetLowestOfferListings());
            QCOMPARE(r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonArtikel WHERE lowestprice_date IS NOT NULL")).toInt(),
                     2 * batches * 20);
        }
    }

    // Between the steps the tail pass asks the prices not asked for twelve hours, for up to its bound a tick and
    // never in the tick of step 9; prices asked lately are left to the step; a failed request rests it ten minutes.
    void theCatchUpAsksStalePricesBetweenTheSteps()
    {
        SpRig r(QList<ScenarioReport>{});
        addListings(r, 1000);
        const auto asked = [&r] { return r.count(QStringLiteral("getListingOffersBatch")); };
        const auto priced = [&r] {
            return r.scalar(QStringLiteral("SELECT count(*) FROM apiAmazonArtikel WHERE lowestprice_date IS NOT NULL")).toInt();
        };
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        r.pricing.PreiseNachholen();
        QCOMPARE(asked(), 10); // the step's tick: the step's batches only

        r.advance(60);
        const QDateTime before = r.clock.now();
        r.pricing.PreiseNachholen();
        QVERIFY2(asked() - 10 >= 3 && asked() - 10 <= 5, qPrintable(QString::number(asked())));
        QVERIFY(before.msecsTo(r.clock.now()) < Pricing::CatchUpBoundMs);
        for (int tick = 0; tick < 60 && priced() < 1000; ++tick) {
            r.advance(60);
            r.pricing.PreiseNachholen();
        }
        QCOMPARE(priced(), 1000);
        const int all = asked();
        QCOMPARE(all, 50); // each SKU once
        r.advance(60);
        r.pricing.PreiseNachholen();
        QCOMPARE(asked(), all); // nothing stale: the step alone goes on

        // twelve hours on, a failed request rests the pass for ten minutes
        r.advance(12 * 3600 + 60);
        r.sandbox->failNext(QStringLiteral("getListingOffersBatch"), 1, 503, QStringLiteral("InternalFailure"));
        r.pricing.PreiseNachholen();
        QCOMPARE(asked(), all + 1);
        for (int minute = 1; minute < 10; ++minute) {
            r.advance(60);
            r.pricing.PreiseNachholen();
        }
        QCOMPARE(asked(), all + 1);
        r.advance(60);
        r.pricing.PreiseNachholen();
        QVERIFY(asked() > all + 1);
        for (const QJsonObject &o : r.requests())
            QVERIFY2(o.value(QStringLiteral("status")).toInt() != 429, "throttled");
    }

    // The database fails at its N-th access during an SP-API pass; after a clean rerun the rows equal a clean
    // run's: no order item lost or twice, no report half stored, every invoice uploaded once.
    void everyDatabaseFaultIsRecovered_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::newRow("order list") << "orders";
        QTest::newRow("report list, download and evaluation") << "reports";
        QTest::newRow("invoice upload") << "invoices";
        QTest::newRow("stock levels and their result") << "stock";
    }
    void everyDatabaseFaultIsRecovered()
    {
        QFETCH(QString, pass);
        const QJsonArray orders{scenarioOrder(QStringLiteral("302-1"), {scenarioItem(QStringLiteral("I1"), QStringLiteral("10001"), 2, QStringLiteral("25.80"))}),
                                scenarioOrder(QStringLiteral("302-2"), {scenarioItem(QStringLiteral("I2"), QStringLiteral("10002"), 1, QStringLiteral("9.90")),
                                                                        scenarioItem(QStringLiteral("I3"), QStringLiteral("10003"), 1, QStringLiteral("4.50"))})};
        const auto invoices = [](SpRig &r) -> QString { return r.dir.path() + QStringLiteral("/BelegePDF/R/"); };
        DatabaseFaultLoop<SpRig> loop{
            .makeRig =
                [&] {
                    auto r = std::make_unique<SpRig>(pass == QLatin1String("reports") ? QList<ScenarioReport>{{"601", kLite, day(5, 8), kLiteText}}
                                                                                      : QList<ScenarioReport>{},
                                                     orders);
                    if (pass == QLatin1String("stock")) {
                        r->sandbox->setListedSkus({"B-1", "B-2"});
                        for (const char *sku : {"B-1", "B-2", "B-3"}) {
                            QSqlQuery q(r->dm.nerio().database());
                            q.prepare(QStringLiteral("INSERT INTO Artikel (Artikelnummer, Bestand, ShopAmazon) VALUES (?, 6, 1)"));
                            q.addBindValue(QLatin1String(sku));
                            q.exec();
                            r->dm.appendRow(QStringLiteral("apiAmazonArtikel"), {{"sku", QLatin1String(sku)}, {"Artikelnummer", QLatin1String(sku)},
                                                                                 {"quantity", 1}, {"add_delete", "a"}, {"NerioShopAmazon", 1}});
                        }
                        QSqlQuery(r->dm.nerio().database()).exec(QStringLiteral("UPDATE apiAmazonSettings SET BestandsmeldungenAutomatischADA=1"));
                    }
                    if (pass == QLatin1String("invoices")) {
                        const QString folder = invoices(*r);
                        r->feeds.setInvoiceFolder([folder] { return folder; });
                        for (const char *id : {"1", "2"}) {
                            r->dm.appendRow(QStringLiteral("ImportAmazon"), {{"ID", QLatin1String(id)}, {"OrderID", QString(QStringLiteral("302-") + QLatin1String(id))},
                                                                             {"OrderItemID", QString(QStringLiteral("I") + QLatin1String(id))},
                                                                             {"ReferenzRechnung", QString(QStringLiteral("R") + QLatin1String(id))}});
                            const QString file = folder + QStringLiteral("R") + QLatin1String(id) + QStringLiteral(".pdf");
                            writeTestFile(file, "%PDF-1.4\n%%EOF\n");
                            QFile f(file);
                            f.open(QIODevice::ReadWrite);
                            f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120), QFileDevice::FileModificationTime);
                        }
                    }
                    return r;
                },
            .work =
                [&pass](SpRig &r) {
                    if (pass == QLatin1String("orders"))
                        r.orders.AmzGetOrderList();
                    else if (pass == QLatin1String("reports")) {
                        r.reports.Arbeitsschritt(2);
                        r.reports.ReportsAuswerten();
                    } else if (pass == QLatin1String("stock"))
                        r.feeds.Bestandsabgleich();
                    else
                        r.feeds.Rechnungsfeed();
                },
            .recover =
                [&pass](SpRig &r) {
                    for (int i = 0; i < 3; ++i) {
                        r.advance(3600);
                        if (pass == QLatin1String("orders"))
                            r.orders.AmzGetOrderList();
                        else if (pass == QLatin1String("reports")) {
                            r.reports.Arbeitsschritt(2); // the step's next turn
                            r.reports.GetMissingReports();
                            r.reports.ReportsAuswerten();
                        } else if (pass == QLatin1String("stock"))
                            r.feeds.Bestandsabgleich(); // the pass's next turn: its result, or the levels again
                        else
                            r.feeds.Rechnungsfeed();
                    }
                },
            .snapshot =
                [&pass](SpRig &r) {
                    QSqlDatabase db = r.dm.nerio().database();
                    if (pass == QLatin1String("orders"))
                        return r.items();
                    if (pass == QLatin1String("reports"))
                        return tableRows(db, QStringLiteral("SELECT ReportID, ReportTEXT, ReportACK FROM apiAmazonReportList"))
                               + tableRows(db, QStringLiteral("SELECT sku, quantity FROM apiAmazonArtikel ORDER BY sku"));
                    if (pass == QLatin1String("stock")) {
                        // a level may go twice (it does no harm); what Amazon holds last and what the table says must match
                        const QMap<QString, int> atAmazon = ReceivedFeeds::read(r.dir.path() + QStringLiteral("/received")).latestStock();
                        QStringList rows;
                        for (auto it = atAmazon.cbegin(); it != atAmazon.cend(); ++it)
                            rows << it.key() + QLatin1Char('=') + QString::number(it.value());
                        return rows + tableRows(db, QStringLiteral("SELECT sku, Menge, Ergebnis FROM apiAmazonBestand ORDER BY sku"));
                    }
                    const ReceivedFeeds received = ReceivedFeeds::read(r.dir.path() + QStringLiteral("/received"));
                    QStringList rows;
                    for (auto it = received.uploads.cbegin(); it != received.uploads.cend(); ++it)
                        rows << it.key() + QLatin1Char('|') + QString::number(it.value());
                    return rows + tableRows(db, QStringLiteral("SELECT OrderItemID, RechnungFeedID IS NOT NULL FROM ImportAmazon ORDER BY OrderItemID"));
                },
        };
        const DatabaseFaultResult faults = forEachDatabaseFault(loop);
        QVERIFY(faults.clean.size() >= 2);
        QVERIFY2(faults.injected >= 2, qPrintable(QString::number(faults.injected)));
        qInfo("%s on SP-API: %d database faults injected, all recovered", qPrintable(pass), faults.injected);
    }

    // The status line's German text for each SP-API cause the log book names.
    void theStatusLineNamesTheCause_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::newRow("revoked") << "LWA lehnt das Refresh-Token ab (invalid_grant): abgelaufen oder widerrufen" << "Refresh-Token ab";
        QTest::newRow("wrong secret") << "LWA lehnt die App ab (invalid_client): Client-ID oder Client-Secret stimmt nicht"
                                      << "Amazon lehnt die App ab";
        QTest::newRow("role refused") << "SP-API verweigert getOrder (HTTP 403 Unauthorized: Access to requested resource is denied.)"
                                      << "Rolle der App";
        QTest::newRow("throttled") << "SP-API drosselt getReports (HTTP 429): weiter beim nächsten Durchlauf (RequestId x)" << "bremst";
        QTest::newRow("expired URL") << "Report 601 nicht übernommen: Dokument-Adresse abgelaufen (HTTP 403 von 127.0.0.1)" << "abgelaufen";
        QTest::newRow("GZIP") << "Report 601 nicht übernommen: GZIP-Dokument lässt sich nicht entpacken (beschädigt)" << "entpacken";
        QTest::newRow("no buyer role") << "Order 302-1 ohne Käuferdaten: der App fehlt die Rolle für Käufer- und Adressdaten "
                                          "(Direct-to-Consumer Shipping), Versandbestätigungen warten"
                                       << "Käufer- und Adressdaten";
        // causes with an umlaut (a Latin-1 reading of the UTF-8 literal never matched them)
        QTest::newRow("disk full") << "Download abgebrochen: Datenträger ist voll" << "Speicherplatz schaffen";
        QTest::newRow("time-out") << "GetReport: Zeitüberschreitung nach 20 s" << "antwortet nicht rechtzeitig";
    }
    void theStatusLineNamesTheCause()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        const QString result = StatusLine::outcome({line}, {}, {});
        QVERIFY2(result.contains(shown), qPrintable(result));
    }

    // Amazon's carrier codes for the suite's carrier texts; anything else goes as "Other" with its name.
    void carrierCodes_data()
    {
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<QString>("code");
        QTest::newRow("DHL Paket") << "DHL Paket" << "DHL";
        QTest::newRow("Deutsche Post") << "Deutsche Post Warensendung" << "Deutsche Post";
        QTest::newRow("dpd") << "dpd Classic" << "DPD";
        QTest::newRow("GLS") << "GLS" << "GLS";
        QTest::newRow("Hermes") << "Hermes" << "Hermes Logistik Gruppe";
        QTest::newRow("UPS") << "UPS Standard" << "UPS";
        QTest::newRow("own van") << "Eigene Zustellung" << "Other";
    }
    void carrierCodes()
    {
        QFETCH(QString, carrier);
        QFETCH(QString, code);
        QCOMPARE(FeedDocuments::carrierCode(carrier), code);
        const QByteArray xml = FeedDocuments::fulfillmentFeed(QStringLiteral("A2"), {{QStringLiteral("302-1"), QStringLiteral("I1"), carrier,
                                                                                    QStringLiteral("123"), QDate(2024, 5, 4)}},
                                                              QTime(10, 0), true);
        QVERIFY(xml.contains(QByteArray("<CarrierCode>" + code.toUtf8() + "</CarrierCode>")));
        QCOMPARE(xml.contains("<CarrierName>"), code == QLatin1String("Other"));
    }

    // The oracle itself refuses what the models do not allow.
    void theModelsRefuseWrongRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("problem");
        QTest::newRow("valid") << "GET" << "/reports/2021-06-30/reports" << "reportTypes=GET_X&pageSize=10" << "" << "";
        QTest::newRow("unknown path") << "GET" << "/reports/2021-06-30/nothing" << "" << "" << "no operation";
        QTest::newRow("page too large") << "GET" << "/reports/2021-06-30/reports" << "pageSize=101" << ""
                                        << "101 is greater than the maximum of 100";
        QTest::newRow("unknown status") << "GET" << "/reports/2021-06-30/reports" << "processingStatuses=READY" << ""
                                        << "'READY' is not one of";
        QTest::newRow("unknown parameter") << "GET" << "/reports/2021-06-30/reports" << "MaxCount=1" << "" << "unknown query";
        QTest::newRow("body without marketplaces") << "POST" << "/reports/2021-06-30/reports" << "" << R"({"reportType":"GET_X"})"
                                                   << "'marketplaceIds' is a required property";
        QTest::newRow("marketplaces as text") << "POST" << "/reports/2021-06-30/reports" << ""
                                              << R"({"reportType":"GET_X","marketplaceIds":"A1PA6795UKMFR9"})"
                                              << "is not of type 'array'";
        QTest::newRow("an integer that is none") << "GET" << "/reports/2021-06-30/reports" << "pageSize=zehn" << ""
                                                 << "is not of type 'integer'";
        QTest::newRow("a required query missing") << "GET" << "/products/pricing/v0/price" << "ItemType=Sku" << "" << "MarketplaceId is required";
    }
    void theModelsRefuseWrongRequests()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, body);
        QFETCH(QString, problem);
        const SpApiModels models(QStringLiteral(NERIO_FIXTURES "/spapi/models"));
        const QString got = models.check(method, path, query, body);
        QVERIFY2(problem.isEmpty() ? got.isEmpty() : got.contains(problem), qPrintable(got));
    }

    // Cut or damaged GZIP is an error, never a shorter text.
    void gzipDamageIsAnError()
    {
        QByteArray out;
        GzipStream cut([&out](const QByteArray &b) { out += b; });
        cut.add(QByteArray::fromHex("1f8b08000000000000034b4c4a06"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cut.finish());
        GzipStream junk([&out](const QByteArray &b) { out += b; });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, junk.add(QByteArray(100, 'x')));
    }
};

QTEST_MAIN(TestSpApi)
#include "tst_spapi.moc"
