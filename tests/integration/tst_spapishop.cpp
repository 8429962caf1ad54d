// The SP-API gateway as a shop lives with it: restarts, data Amazon gives later, circling pages, empty and
// redirected answers, documents as the store serves them, refused feeds, prices with their VAT.
#include "ReceivedFeeds.h"
#include "SpApiRig.h"
#include "TestHttpsServer.h"

#include "program/StatusLine.h"
#include "shell/LogCauses.h"
#include "spapi/GzipStream.h"
#include "spapi/SpApiOrders.h"
#include "spapi/SpApiReports.h"
#include "files/DiskSpace.h"
#include "reports/ReportDownload.h"

#include <QDir>
#include <QProcess>
#include <QSqlError>
#include <QTemporaryFile>
#include "feeds/Feeds.h"
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>

namespace {
QJsonObject order302(const QString &id, const QString &item, const QJsonObject &extra = {})
{
    return scenarioOrder(id, {scenarioItem(item, QStringLiteral("A"), 1, QStringLiteral("11.90"))}, extra);
}

// The order rows' ship data and the suite's delivery note that make row 1 ready for its confirmation.
void deliveryNote(SpRig &r, const QString &orderItemId)
{
    QSqlDatabase db = r.dm.nerio().database();
    QSqlQuery(db).exec(QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES ('A1', 'L1')"));
    QSqlQuery(db).exec(QStringLiteral("INSERT INTO Lieferschein (Nummerkomplett, Versanddatum, Paketdienst, Paketnummer) VALUES "
                                      "('L1', '2024-05-05 09:00:00.000', 'DHL Paket', '00340434')"));
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE ImportAmazon SET ReferenzAuftrag='A1' WHERE OrderItemID=?"));
    q.addBindValue(orderItemId);
    QVERIFY(q.exec());
}

// An invoice's PDF in the suite's folder, old enough to be taken (the suite has finished writing it).
void invoicePdf(const QString &folder, const QString &number)
{
    writeTestFile(folder + number + QStringLiteral(".pdf"), "%PDF-1.4\n%%EOF\n");
    QFile pdf(folder + number + QStringLiteral(".pdf"));
    QVERIFY(pdf.open(QIODevice::ReadWrite));
    QVERIFY(pdf.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120), QFileDevice::FileModificationTime));
}

// The query of the n-th request of that operation.
QUrlQuery queryOf(const SpRig &r, const QString &operation, int n)
{
    int seen = 0;
    for (const QJsonObject &o : r.requests())
        if (o.value(QStringLiteral("action")).toString() == operation && seen++ == n)
            return QUrlQuery(QUrl::fromPercentEncoding(o.value(QStringLiteral("query")).toString().toUtf8()));
    return {};
}

QList<QJsonObject> bodiesOf(const SpRig &r, const QString &operation)
{
    QList<QJsonObject> out;
    for (const QJsonObject &o : r.requests())
        if (o.value(QStringLiteral("action")).toString() == operation)
            out << QJsonDocument::fromJson(o.value(QStringLiteral("body")).toString().toUtf8()).object();
    return out;
}

// The program as it starts again: new subsystems and gateways on the same database; the client keeps nothing in
// memory that matters (its quota copies come from the database as well).
void restart(SpRig &r)
{
    r.parts = Subsystems::build(r.core, r.gate);
}
} // namespace

namespace {
// What Amazon's JSON listings feed schemas (python3-jsonschema) find wrong with a document; empty when valid.
QString schemaProblems(const QString &kind, const QByteArray &document)
{
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("no temporary file");
    file.write(document);
    file.flush();
    QProcess oracle;
    oracle.start(QStringLiteral("python3"), {QStringLiteral(NERIO_LISTINGS_ORACLE), QStringLiteral(NERIO_FIXTURES "/spapi/schemas/feeds"),
                                             kind, file.fileName()});
    if (!oracle.waitForFinished(30000) || oracle.exitCode() != 0)
        return QStringLiteral("the schema oracle did not run: ") + QString::fromUtf8(oracle.readAllStandardError());
    return QString::fromUtf8(oracle.readAllStandardOutput()).trimmed();
}
} // namespace

class TestSpApiShop : public QObject
{
    Q_OBJECT

private slots:
    // Rows created while Amazon withheld buyer and address get them once Amazon gives them (the role granted
    // late; Amazon does not list the order again for that): the refresh asks unshipped orders without a buyer,
    // fills what they lack without overwriting anything, and the shipment is confirmed.
    void rowsWithoutBuyerDataAreCompletedAndConfirmed()
    {
        SpRig r(QList<ScenarioReport>{}, {order302(QStringLiteral("302-1"), QStringLiteral("I1"))});
        r.sandbox->setNoBuyerRole(true);
        QVERIFY(r.orders.AmzGetOrderList());
        QVERIFY(r.scalar(QStringLiteral("SELECT BuyerEmail FROM ImportAmazon")).isNull());
        // a value the suite set stays
        QVERIFY(QSqlQuery(r.dm.nerio().database()).exec(QStringLiteral("UPDATE ImportAmazon SET ShipPhoneNumber='0221 1'")));
        deliveryNote(r, QStringLiteral("I1"));
        r.feeds.CreateFulfillmentFeed();
        QVERIFY(r.entries.contains(QStringLiteral("Zu sendende Shipments: 0")));

        r.sandbox->setNoBuyerRole(false); // the seller grants the role
        r.advance(3601);
        r.orders.Letzte9OrderHolen();
        QCOMPARE(r.count(QStringLiteral("getOrder")), 1);
        QCOMPARE(r.scalar(QStringLiteral("SELECT BuyerEmail || '|' || RecipientName || '|' || ShipCity || '|' || ShipPhoneNumber FROM ImportAmazon"))
                     .toString(),
                 QStringLiteral("k@marketplace.amazon.de|Jörg Übel|Köln|0221 1"));
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(ReceivedFeeds::read(r.dir.path() + QStringLiteral("/received")).confirmations.value(QStringLiteral("I1")), 1);
        // complete now: not asked again
        r.advance(3601);
        r.orders.Letzte9OrderHolen();
        QCOMPARE(r.count(QStringLiteral("getOrder")), 1);
        r.conformsToTheModels();
    }

    // A Pending order comes without buyer and address, as Amazon sends it; what comes later fills only what the
    // rows lack, never over a value and never with an empty one.
    void aPendingOrderComesWithoutBuyerAndIsFilledLater()
    {
        SpRig r(QList<ScenarioReport>{}, {order302(QStringLiteral("302-1"), QStringLiteral("I1"), {{"OrderStatus", "Pending"}})});
        QVERIFY(r.orders.AmzGetOrderList());
        QCOMPARE(r.items().value(0), QStringLiteral("302-1|I1|A|1|11.9||||Pending|MFN|1|1"));
        OrderItemTable &items = r.orders.items();
        QCOMPARE(items.fillOrder(QStringLiteral("302-1"), {{"BuyerEmail", "k@marketplace.amazon.de"}, {"ShipCity", ""}, {"RecipientName", "Jörg Übel"}}), 1);
        QCOMPARE(items.fillOrder(QStringLiteral("302-1"), {{"BuyerEmail", "other@marketplace.amazon.de"}, {"ShipCity", "Bonn"}}), 1);
        QCOMPARE(items.fillOrder(QStringLiteral("302-1"), {{"BuyerEmail", "third@marketplace.amazon.de"}}), 0);
        QCOMPARE(r.scalar(QStringLiteral("SELECT BuyerEmail || '|' || RecipientName || '|' || ShipCity FROM ImportAmazon")).toString(),
                 QStringLiteral("k@marketplace.amazon.de|Jörg Übel|Bonn"));
    }

    // A restart goes on where the last run stood: after a complete list from its mark (not 30 days back), in the
    // middle of a page chain with its token and the first page's parameters; nothing is lost or created twice.
    void aRestartGoesOnWhereTheLastRunStood()
    {
        QJsonArray orders;
        for (int i = 0; i < 230; ++i)
            orders.append(order302(QStringLiteral("303-%1").arg(i), QStringLiteral("J%1").arg(i)));
        SpRig r(QList<ScenarioReport>{}, orders);
        r.sandbox->failNext(QStringLiteral("searchOrders"), 1, 503, QStringLiteral("InternalFailure"), 1); // the second page fails
        QVERIFY(!r.orders.AmzGetOrderList());
        QCOMPARE(r.items().size(), 100);
        const QUrlQuery first = queryOf(r, QStringLiteral("searchOrders"), 0);

        restart(r);
        r.advance(120);
        QVERIFY(r.parts->orders.AmzGetOrderList());
        const QUrlQuery goingOn = queryOf(r, QStringLiteral("searchOrders"), 2);
        QVERIFY(goingOn.hasQueryItem(QStringLiteral("paginationToken")));
        QCOMPARE(goingOn.queryItemValue(QStringLiteral("lastUpdatedAfter")), first.queryItemValue(QStringLiteral("lastUpdatedAfter")));
        QCOMPARE(r.items().size(), 230);
        QCOMPARE(r.scalar(QStringLiteral("SELECT count(DISTINCT OrderItemID) FROM ImportAmazon")).toInt(), 230);

        // the chain is complete: the next start lists from where that list began, less ten minutes
        restart(r);
        r.advance(1800);
        const int before = r.count(QStringLiteral("searchOrders"));
        QVERIFY(r.parts->orders.AmzGetOrderList());
        QCOMPARE(queryOf(r, QStringLiteral("searchOrders"), before).queryItemValue(QStringLiteral("lastUpdatedAfter")),
                 QStringLiteral("2024-05-05T09:50:00Z")); // its first page was asked at 10:00 (UTC here)
        r.conformsToTheModels();
    }

    // The copy of each operation's usage plan outlives a restart: Amazon counted those requests anyway.
    void theQuotaCopyOutlivesARestart()
    {
        SpRig r(QList<ScenarioReport>{}, {order302(QStringLiteral("302-1"), QStringLiteral("I1"))});
        for (int i = 0; i < 5; ++i)
            QVERIFY(r.core.spapi.execute(SpOp::SearchOrders, {{}, {{"lastUpdatedAfter", "2024-05-01T00:00:00Z"}, {"marketplaceIds", "A1PA6795UKMFR9"}}, {}}).ok);
        SpApiClient again(r.clock, r.log);
        again.setKeptState(&r.core.kept);
        QVERIFY2(again.requestsLeft(SpOp::SearchOrders) < 16, qPrintable(QString::number(again.requestsLeft(SpOp::SearchOrders))));
        QVERIFY(again.requestsLeft(SpOp::SearchOrders) >= 15);
    }

    // A page chain that turns in a circle ends with one line; an empty or unreadable 200 is no empty list and
    // moves nothing: the same page is asked again and its orders arrive.
    void answersThatAreNoListMoveNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("a token that repeats") << "repeat";
        QTest::newRow("an empty 200") << "empty";
    }
    void answersThatAreNoListMoveNothing()
    {
        QFETCH(QString, fault);
        QJsonArray orders;
        for (int i = 0; i < 150; ++i)
            orders.append(order302(QStringLiteral("303-%1").arg(i), QStringLiteral("J%1").arg(i)));
        SpRig r(QList<ScenarioReport>{}, orders);
        if (fault == QLatin1String("repeat")) {
            r.sandbox->setRepeatingToken(true);
            QVERIFY(!r.orders.AmzGetOrderList());
            QCOMPARE(r.count(QStringLiteral("searchOrders")), 2);
            QCOMPARE(r.entries.filter(QStringLiteral("Seitenkette nach")).size(), 1);
            r.sandbox->setRepeatingToken(false);
        } else {
            r.sandbox->emptyNext(QStringLiteral("searchOrders"), 1);
            QVERIFY(!r.orders.AmzGetOrderList());
            QVERIFY(r.capture.anyContains(QStringLiteral("SP-API-Antwort auf searchOrders ist leer")));
            QVERIFY(!r.entries.contains(QStringLiteral("0 Orders aktualisiert")));
        }
        // the next list starts afresh from the mark, which has not moved: 30 days back
        r.advance(60);
        const int before = r.count(QStringLiteral("searchOrders"));
        QVERIFY(r.orders.AmzGetOrderList());
        const QUrlQuery next = queryOf(r, QStringLiteral("searchOrders"), before);
        QVERIFY(!next.hasQueryItem(QStringLiteral("paginationToken")));
        QCOMPARE(next.queryItemValue(QStringLiteral("lastUpdatedAfter")), QStringLiteral("2024-04-05T10:01:00Z"));
        QCOMPARE(r.items().size(), 150);
    }

    // Neither the access token nor the LWA credentials follow a redirect to another host: a second loopback
    // host records whatever reaches it, and nothing does.
    void noSecretFollowsARedirect_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("SP-API request") << "searchOrders";
        QTest::newRow("LWA token") << "LWA";
    }
    void noSecretFollowsARedirect()
    {
        QFETCH(QString, operation);
        TestHttpsServer elsewhere;
        QVERIFY(elsewhere.start());
        SpRig r(QList<ScenarioReport>{}, {order302(QStringLiteral("302-1"), QStringLiteral("I1"))});
        r.sandbox->redirectNext(operation, elsewhere.endpoint().toUtf8() + "/catch", 1);
        QVERIFY(!r.orders.AmzGetOrderList());
        QVERIFY(r.capture.anyContains(QStringLiteral("Umleitung zu 127.0.0.1:%1 nicht gefolgt").arg(elsewhere.port())));
        QVERIFY(elsewhere.requests().isEmpty());
        // and the next pass goes on as usual
        r.advance(60);
        QVERIFY(r.orders.AmzGetOrderList());
        QCOMPARE(r.items().size(), 1);
    }

    // Documents as stores serve them: a GZIP document whose store also says Content-Encoding: gzip is inflated
    // once; a document inflating beyond the cap is set aside with one line; no document over plain http.
    void documentsAsTheStoreServesThem()
    {
        {
            SpRig r;
            r.sandbox->setDocuments(QStringLiteral("gzip-encoded"));
            QVERIFY(r.reports.Arbeitsschritt(2));
            QCOMPARE(r.storedText(QStringLiteral("601")), kLiteText);
        }
        {
            SpRig r;
            r.sandbox->setDocuments(QStringLiteral("gzip"));
            static_cast<SpApiReports &>(*r.parts->reportGateway).setMaxInflatedBytes(20);
            r.reports.Arbeitsschritt(2);
            QVERIFY(r.capture.anyContains(QStringLiteral("Report 601 beiseitegelegt: entpackt größer als")));
            QVERIFY(r.storedText(QStringLiteral("601")).isEmpty());
            QVERIFY(!r.scalar(QStringLiteral("SELECT ReportGeholt FROM apiAmazonReportList")).isNull()); // not fetched again
        }
        {
            SpRig r;
            QString problem;
            bool sunk = false;
            QVERIFY(!r.core.spapi.download(QStringLiteral("http://127.0.0.1:9/doc"), [&sunk](const QByteArray &) { sunk = true; }, nullptr, &problem));
            QVERIFY2(problem.contains(QLatin1String("ohne https")), qPrintable(problem));
            QVERIFY(!r.core.spapi.upload(QStringLiteral("http://127.0.0.1:9/up"), "application/pdf", "%PDF", &problem));
            QVERIFY2(problem.contains(QLatin1String("ohne https")), qPrintable(problem));
            QVERIFY(!sunk);
        }
    }

    // A feed Amazon answers without a feedId, or refuses for a role the app lacks, waits with the back-off
    // (next pass, then an hour), also across a restart; a 403 for a role keeps the LWA token.
    void refusedFeedsWait()
    {
        SpRig r(QList<ScenarioReport>{}, {order302(QStringLiteral("302-1"), QStringLiteral("I1"))});
        QVERIFY(r.orders.AmzGetOrderList());
        deliveryNote(r, QStringLiteral("I1"));
        r.sandbox->emptyNext(QStringLiteral("createFeed"), 10);
        for (int i = 0; i < 4; ++i) {
            r.feeds.CreateFulfillmentFeed();
            r.advance(60);
        }
        QVERIFY2(r.count(QStringLiteral("createFeed")) == 2, qPrintable(r.entries.join(QLatin1Char('\n'))));
        QVERIFY(r.capture.anyContains(QStringLiteral("Versandbestätigung von Amazon abgelehnt")));
        restart(r);
        r.parts->feeds.CreateFulfillmentFeed();
        QCOMPARE(r.count(QStringLiteral("createFeed")), 2);
        r.sandbox->emptyNext(QStringLiteral("createFeed"), 0);
        r.advance(3600);
        r.parts->feeds.CreateFulfillmentFeed();
        QCOMPARE(r.count(QStringLiteral("createFeed")), 3);
        QVERIFY(!r.scalar(QStringLiteral("SELECT ShipmentSended FROM ImportAmazon")).isNull());
    }

    // A confirmation Amazon accepted whose stamp the database refused (locked, or the run killed before it) is
    // stamped by the next run, never sent again.
    void anAcceptedConfirmationIsNotSentAgainAfterARestart()
    {
        SpRig r(QList<ScenarioReport>{}, {order302(QStringLiteral("302-1"), QStringLiteral("I1"))});
        QVERIFY(r.orders.AmzGetOrderList());
        deliveryNote(r, QStringLiteral("I1"));
        QSqlDatabase db = r.dm.nerio().database();
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER refuse AFTER UPDATE OF ShipmentSended ON ImportAmazon "
                                                  "BEGIN SELECT RAISE(ABORT, 'database is locked'); END")));
        try {
            r.feeds.CreateFulfillmentFeed();
        } catch (const std::exception &) {
            // the stamp failed: the tick's guard logs it
        }
        QVERIFY(r.scalar(QStringLiteral("SELECT ShipmentSended FROM ImportAmazon")).isNull());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TRIGGER refuse")));
        restart(r);
        r.advance(60);
        r.parts->feeds.CreateFulfillmentFeed();
        QVERIFY(!r.scalar(QStringLiteral("SELECT ShipmentSended FROM ImportAmazon")).isNull());
        QCOMPARE(ReceivedFeeds::read(r.dir.path() + QStringLiteral("/received")).confirmations.value(QStringLiteral("I1")), 1);
    }

    void aRoleMissingKeepsTheToken()
    {
        SpRig r(QList<ScenarioReport>{});
        const QString invoices = r.dir.path() + QStringLiteral("/BelegePDF/R/");
        r.feeds.setInvoiceFolder([&invoices] { return invoices; });
        r.dm.appendRow(QStringLiteral("ImportAmazon"), {{"ID", "1"}, {"OrderID", "302-1"}, {"OrderItemID", "I1"}, {"OrderStatus", "Shipped"},
                                                        {"ItemPrice", 11.9}, {"ItemTax", 1.9}, {"ReferenzAuftrag", "A1"}, {"ReferenzRechnung", "R1"},
                                                        {"ErstelltDatum", r.clock.now().addDays(-1)}});
        invoicePdf(invoices, QStringLiteral("R1"));
        r.sandbox->setNoInvoiceRole(true);
        for (int i = 0; i < 3; ++i) {
            r.feeds.Rechnungsfeed();
            r.advance(60);
        }
        QCOMPARE(r.count(QStringLiteral("createFeed")), 2); // then an hour's rest
        QVERIFY(r.capture.anyContains(QStringLiteral("der App fehlt die Rolle für diesen Aufruf")));
        QVERIFY(r.capture.anyContains(QStringLiteral("Rechnung R1 von Amazon abgelehnt")));
        QCOMPARE(r.count(QStringLiteral("LWA")), 1); // one token for all of it
    }

    // An invoice goes with its gross and VAT totals (the order's prices and VAT as Amazon charged them); one whose
    // totals cannot be read waits with a line. Amazon's processing (and the sandbox's) refuses an upload by order
    // id without them: 79513.
    void invoicesGoWithTheirTotals()
    {
        SpRig r(QList<ScenarioReport>{});
        const QString invoices = r.dir.path() + QStringLiteral("/BelegePDF/R/");
        r.feeds.setInvoiceFolder([&invoices] { return invoices; });
        r.dm.appendRow(QStringLiteral("ImportAmazon"), {{"ID", "1"}, {"OrderID", "302-1"}, {"OrderItemID", "I1"}, {"OrderStatus", "Shipped"},
                                                        {"ItemPrice", 11.9}, {"ReferenzAuftrag", "A1"}, {"ReferenzRechnung", "R1"},
                                                        {"ErstelltDatum", r.clock.now().addDays(-1)}});
        invoicePdf(invoices, QStringLiteral("R1"));
        r.feeds.Rechnungsfeed();
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.count(QStringLiteral("createFeed")), 0);
        QCOMPARE(r.entries.filter(QStringLiteral("Rechnung R1 wartet: Brutto- und Steuerbetrag der Order 302-1 nicht vollständig")).size(), 1);

        FeedGateway &gateway = *r.parts->feedGateway;
        const FeedGateway::Answer without = gateway.uploadInvoice(QStringLiteral("302-1"), QStringLiteral("R1"), "%PDF-1.4\n%%EOF\n", {});
        QVERIFY(without.ok);
        r.advance(600);
        QByteArray report;
        QVERIFY(gateway.result(without.id, [&report](const QByteArray &b) { report += b; }).ok);
        QVERIFY2(report.contains("79513"), report.constData());
    }

    // Reports an app must create itself: the FBA shipments report and the two order reports MWS sellers
    // scheduled, each with the day before as its range (the model's default start is "now"); the scheduled
    // ones once an hour from their list step.
    void reportsAreCreatedWithTheDayBefore_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("requestStep");
        QTest::addColumn<QString>("type");
        QTest::newRow("FBA shipments") << 10 << true << "GET_AMAZON_FULFILLED_SHIPMENTS_DATA_GENERAL";
        QTest::newRow("all orders by date") << 6 << false << "GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_GENERAL";
        QTest::newRow("orders for shipping") << 7 << false << "GET_FLAT_FILE_ORDER_REPORT_DATA_SHIPPING";
    }
    void reportsAreCreatedWithTheDayBefore()
    {
        QFETCH(int, step);
        QFETCH(bool, requestStep);
        QFETCH(QString, type);
        SpRig r(QList<ScenarioReport>{});
        r.reports.Arbeitsschritt(step);
        QList<QJsonObject> created = bodiesOf(r, QStringLiteral("createReport"));
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first().value(QStringLiteral("reportType")).toString(), type);
        QCOMPARE(created.first().value(QStringLiteral("dataStartTime")).toString(), QStringLiteral("2024-05-04T10:00:00Z"));
        if (!requestStep) {
            r.advance(1800);
            r.reports.Arbeitsschritt(step);
            QCOMPARE(bodiesOf(r, QStringLiteral("createReport")).size(), 1);
            r.advance(1801);
            r.reports.Arbeitsschritt(step);
            QCOMPARE(bodiesOf(r, QStringLiteral("createReport")).size(), 2);
        }
        r.conformsToTheModels();
    }

    // ItemPrice and ShippingPrice hold the prices with VAT, as the XML order report did: with a TAX breakdown
    // Amazon's ITEM is net and its TAX parts are added; without one ITEM is taken as the price shown.
    void pricesWithTheirVat_data()
    {
        QTest::addColumn<QJsonArray>("breakdowns");
        QTest::addColumn<QVariantList>("expected"); // ItemPrice, ItemTax, ShippingPrice, ShippingTax (invalid: not set)
        const auto money = [](const char *a) { return QJsonObject{{"amount", a}, {"currencyCode", "EUR"}}; };
        const QJsonObject item{{"type", "ITEM"}, {"subtotal", money("10.00")}}, shipping{{"type", "SHIPPING"}, {"subtotal", money("4.20")}};
        QTest::newRow("TAX with its parts")
            << QJsonArray{item, shipping,
                          QJsonObject{{"type", "TAX"}, {"subtotal", money("2.70")},
                                      {"detailedBreakdowns", QJsonArray{QJsonObject{{"subtype", "ITEM"}, {"value", money("1.90")}},
                                                                        QJsonObject{{"subtype", "SHIPPING"}, {"value", money("0.80")}}}}}}
            << QVariantList{11.9, 1.9, 5.0, 0.8};
        QTest::newRow("TAX without parts") << QJsonArray{item, shipping, QJsonObject{{"type", "TAX"}, {"subtotal", money("1.90")}}}
                                           << QVariantList{11.9, 1.9, 4.2, QVariant()};
        QTest::newRow("no TAX") << QJsonArray{item, shipping} << QVariantList{10.0, QVariant(), 4.2, QVariant()};
    }
    void pricesWithTheirVat()
    {
        QFETCH(QJsonArray, breakdowns);
        QFETCH(QVariantList, expected);
        const QVariantMap v = SpApiOrders::priceColumns(QJsonObject{{"proceeds", QJsonObject{{"breakdowns", breakdowns}}}});
        const char *columns[] = {"ItemPrice", "ItemTax", "ShippingPrice", "ShippingTax"};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(v.value(QLatin1String(columns[i])) == expected.at(i),
                     qPrintable(QLatin1String(columns[i]) + QStringLiteral(": ") + v.value(QLatin1String(columns[i])).toString()));
    }

    // Amazon's rate for this seller overrides the model's; an LWA lifetime that is missing, zero or negative is a
    // short one: one exchange serves the calls of a minute, not one exchange per call.
    void amazonsRatesAndLifetimes_data()
    {
        QTest::addColumn<QJsonValue>("expiresIn");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("negative") << QJsonValue(-5);
    }
    void amazonsRatesAndLifetimes()
    {
        QFETCH(QJsonValue, expiresIn);
        SpRig r;
        r.sandbox->setRate(QStringLiteral("getReports"), 0.5);
        r.sandbox->setLwaExpiresIn(expiresIn);
        r.reports.Arbeitsschritt(2);
        QCOMPARE(r.core.spapi.rate(SpOp::GetReports), 0.5);
        r.reports.Arbeitsschritt(1);
        r.reports.Arbeitsschritt(4);
        QCOMPARE(r.count(QStringLiteral("LWA")), 1);
        r.advance(121);
        r.reports.Arbeitsschritt(1);
        QCOMPARE(r.count(QStringLiteral("LWA")), 2);
    }

    // Every failure the gateway meets is reported as a cause with its German text, and the tick's summary shows
    // it: never "Lauf ohne Fehler" while Amazon fails.
    void everyFailureHasItsCause_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("HTTP 500") << "500" << "Amazon meldet einen Fehler (HTTP 500 bei getReports)";
        QTest::newRow("HTTP 400") << "400" << "Amazon meldet einen Fehler (HTTP 400 bei getReports)";
        QTest::newRow("an empty answer") << "empty" << "Amazon antwortet unlesbar (leere Antwort auf getReports)";
        QTest::newRow("LWA without a token") << "lwa" << "Anmeldung bei Amazon (LWA) fehlgeschlagen — Einstellungen prüfen";
        QTest::newRow("a document too big") << "big" << "Ein Dokument von Amazon ist zu groß und wurde beiseitegelegt (Report 601)";
        QTest::newRow("a redirect elsewhere") << "redirect"
                                              << "Amazon leitet auf einen anderen Server um: nicht gefolgt, die Zugangsdaten bleiben geschützt";
        QTest::newRow("throttled") << "429" << LogCause::ThrottledCause;
        QTest::newRow("a full disk") << "full" << "Datenträger voll: %1 (noch 0 MB frei) — Speicherplatz schaffen";
        QTest::newRow("Amazon unreachable") << "unreachable" << "Amazon nicht erreichbar — Netzwerkeinstellungen prüfen";
    }
    void everyFailureHasItsCause()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        TestHttpsServer elsewhere;
        QVERIFY(elsewhere.start());
        SpRig r;
        QStringList faults;
        QObject::connect(&r.log, &LogBook::faultReported, &r.log, [&faults](const QString &cause) { faults << cause; });
        if (fault == QLatin1String("500") || fault == QLatin1String("400") || fault == QLatin1String("429"))
            r.sandbox->failNext(QStringLiteral("getReports"), 1, fault.toInt(), QStringLiteral("InternalFailure"));
        else if (fault == QLatin1String("empty"))
            r.sandbox->emptyNext(QStringLiteral("getReports"), 1);
        else if (fault == QLatin1String("lwa"))
            r.sandbox->setLwaWithoutToken(true);
        else if (fault == QLatin1String("big")) {
            r.sandbox->setDocuments(QStringLiteral("gzip"));
            static_cast<SpApiReports &>(*r.parts->reportGateway).setMaxInflatedBytes(20);
        } else if (fault == QLatin1String("redirect")) {
            r.sandbox->redirectNext(QStringLiteral("getReports"), elsewhere.endpoint().toUtf8() + "/x", 1);
        } else if (fault == QLatin1String("full")) {
            ReportDownload::failWritesAfter(0);
            DiskSpace::pretendFreeBytes(4096);
            expected = expected.arg(QDir::toNativeSeparators(QDir(r.temp).absolutePath()));
        } else if (fault == QLatin1String("unreachable")) {
            r.core.spapi.setEndpoint(QStringLiteral("https://127.0.0.1:1"));
        }
        r.reports.Arbeitsschritt(2);
        DiskSpace::pretendFreeBytes(-1);
        QStringList lines;
        for (const QString &e : r.entries)
            lines << e;
        QCOMPARE(StatusLine::outcome(lines, {}, {}, faults), expected);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // The suite's stock levels go to Amazon while the box is ticked: only what changed against Amazon's quantity
    // or the level last sent, in one JSON listings feed that Amazon's schema takes; the result names the SKU Amazon
    // refused; a level goes again only when the stock changes.
    void stockLevelsGoWhileTheBoxIsTicked()
    {
        SpRig r;
        r.sandbox->setListedSkus({"S-gleich", "S-mehr", "S-minus", "S-bruch", "S-geloescht", "S-fremd"});
        QSqlQuery q(r.dm.nerio().database());
        struct Row
        {
            const char *sku;
            double stock;
            QVariant amazon;
            const char *addDelete;
            int shop;
        } rows[] = {{"S-gleich", 5, 5, "a", 1},   {"S-mehr", 7, 3, "a", 1},       {"S-minus", -2, 4, "a", 1},
                    {"S-bruch", 2.7, QVariant(), "a", 1}, {"S-unbekannt", 1, 0, "a", 1}, {"S-geloescht", 9, 1, "d", 1},
                    {"S-fremd", 4, 1, "a", 0}};
        for (const Row &row : rows) {
            const QString article = QString::fromLatin1(row.sku).toUpper();
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO Artikel (Artikelnummer, Bestand, ShopAmazon) VALUES (?, ?, ?)")));
            q.addBindValue(article);
            q.addBindValue(row.stock);
            q.addBindValue(row.shop);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            r.dm.appendRow(QStringLiteral("apiAmazonArtikel"), {{"sku", QString::fromLatin1(row.sku)}, {"Artikelnummer", article},
                                                                {"quantity", row.amazon}, {"add_delete", QString::fromLatin1(row.addDelete)},
                                                                {"NerioShopAmazon", row.shop}});
        }
        const auto feedsSent = [&r] { return r.count(QStringLiteral("createFeed")); };
        r.feeds.Bestandsabgleich();
        QCOMPARE(feedsSent(), 0); // the box is not ticked
        QVERIFY(q.exec(QStringLiteral("UPDATE apiAmazonSettings SET BestandsmeldungenAutomatischADA=1")));
        r.feeds.Bestandsabgleich();
        QCOMPARE(feedsSent(), 1);
        const QString received = r.dir.path() + QStringLiteral("/received");
        QCOMPARE(ReceivedFeeds::read(received).stockFeeds, (QList<QStringList>{{"S-bruch=2", "S-mehr=7", "S-minus=0", "S-unbekannt=1"}}));
        const QStringList bodies = QDir(received + QStringLiteral("/feeds")).entryList({QStringLiteral("*.body")}, QDir::Files);
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(schemaProblems(QStringLiteral("feed"), SpRig::fixtureFile(received + QStringLiteral("/feeds/") + bodies.first())), QString());

        // the result after Amazon processed it: one SKU refused, named once; nothing changed, nothing sent
        r.advance(Feeds::StockRestMinutes * 60);
        r.feeds.Bestandsabgleich();
        QCOMPARE(feedsSent(), 1);
        QCOMPARE(r.count(QStringLiteral("getFeedDocument")), 1);
        QVERIFY2(r.entries.filter(QStringLiteral("Bestand für SKU S-unbekannt nicht übernommen: Fehler 4000001")).size() == 1,
                 qPrintable(r.entries.join(QLatin1Char('\n'))));
        QCOMPARE(r.scalar(QStringLiteral("SELECT Ergebnis FROM apiAmazonBestand WHERE sku='S-mehr'")).toString(), QStringLiteral("OK"));
        // the sandbox's report as Amazon's own schema describes it
        QByteArray report;
        const QString feedId = r.scalar(QStringLiteral("SELECT FeedID FROM apiAmazonBestand WHERE sku='S-mehr'")).toString();
        QVERIFY(r.parts->feedGateway->result(feedId, [&report](const QByteArray &b) { report += b; }).ok);
        QVERIFY(report.contains("S-unbekannt"));
        QCOMPARE(schemaProblems(QStringLiteral("report"), report), QString());

        // the suite's stock changes: that one level goes, alone
        QVERIFY(q.exec(QStringLiteral("UPDATE Artikel SET Bestand=9 WHERE Artikelnummer='S-MEHR'")));
        r.advance(60);
        r.feeds.Bestandsabgleich();
        QCOMPARE(feedsSent(), 1); // within the pass's rest
        r.advance(Feeds::StockRestMinutes * 60);
        r.feeds.Bestandsabgleich();
        QCOMPARE(feedsSent(), 2);
        QCOMPARE(ReceivedFeeds::read(received).stockFeeds.value(1), QStringList{"S-mehr=9"});
        r.conformsToTheModels();
    }

    // Amazon's Orders API as the sandbox now serves it: a pagination token's request must repeat the first
    // page's parameters; lastUpdatedAfter means "at or after"; unasked data is not sent.
    void theSandboxKeepsAmazonsOrderRules()
    {
        SpRig r(QList<ScenarioReport>{}, {order302(QStringLiteral("302-1"), QStringLiteral("I1"), {{"LastUpdateDate", "2024-05-05T07:30:00Z"}})});
        const auto search = [&r](const QList<QPair<QString, QString>> &query) {
            SpApiCall c;
            c.query = query;
            return r.core.spapi.execute(SpOp::SearchOrders, c);
        };
        SpApiResult at = search({{"lastUpdatedAfter", "2024-05-05T07:30:00Z"}, {"marketplaceIds", "A1PA6795UKMFR9"}, {"includedData", "FULFILLMENT"}});
        QVERIFY(at.ok);
        const QJsonObject o = at.json.object().value(QStringLiteral("orders")).toArray().first().toObject();
        QCOMPARE(o.value(QStringLiteral("orderId")).toString(), QStringLiteral("302-1")); // at, not only after
        QVERIFY(!o.contains(QStringLiteral("buyer")));
        QVERIFY(!o.contains(QStringLiteral("proceeds")));
        QCOMPARE(o.value(QStringLiteral("fulfillment")).toObject().value(QStringLiteral("fulfillmentServiceLevel")).toString(),
                 QStringLiteral("STANDARD"));
        const SpApiResult mismatch = search({{"lastUpdatedAfter", "2024-05-01T00:00:00Z"}, {"marketplaceIds", "A1PA6795UKMFR9"},
                                             {"paginationToken", "0123456789ab|100"}});
        QCOMPARE(mismatch.status, 400);
        r.conformsToTheModels();
    }
};

QTEST_GUILESS_MAIN(TestSpApiShop)
#include "tst_spapishop.moc"
