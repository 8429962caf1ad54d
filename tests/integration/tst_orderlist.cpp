// The order list (work step 8) and the recent orders refresh into ImportAmazon, against the MWS sandbox (in this
// process, on loopback) and an embedded Nerio database.
#include "OrdersRig.h"

#include "mws/MwsOrders.h"

class TestOrderList : public QObject
{
    Q_OBJECT

private slots:
    // The order list and the recent orders refresh: the N-th database access fails; after the next clean run
    // the rows equal a clean run's.
    void orderListAndRecentOrdersRecoverFromEveryFault_data()
    {
        QTest::addColumn<bool>("recent");
        QTest::newRow("order list") << false;
        QTest::newRow("recent orders") << true;
    }
    void orderListAndRecentOrdersRecoverFromEveryFault()
    {
        QFETCH(bool, recent);
        QJsonArray known;
        for (int i = 1; i <= 4; ++i)
            known.append(sandboxOrder(QStringLiteral("302-%1").arg(i), {{"LastUpdateDate", "2024-05-05T07:00:00Z"},
                                                                         {"IsPremiumOrder", i % 2 == 0},
                                                                         {"OrderStatus", i == 3 ? "Shipped" : "Unshipped"}}));
        auto prepare = [&](OrdersRig &r) {
            for (int i = 1; i <= 4; ++i)
                r.addItem(QStringLiteral("302-%1").arg(i), QStringLiteral("I%1").arg(i),
                          {{"ErstelltDatum", QDateTime(QDate(2024, 5, 5), QTime(8, i))}, {"OrderStatus", "Pending"}});
            r.addItem(QStringLiteral("302-2"), QStringLiteral("I2b"), {{"ErstelltDatum", QDateTime(QDate(2024, 5, 5), QTime(8, 9))}});
        };
        auto pass = [&](OrdersRig &r) {
            if (recent)
                r.orders.Letzte9OrderHolen();
            else
                r.orders.AmzGetOrderList();
        };
        auto snapshot = [](OrdersRig &r) {
            return tableRows(r.dm.nerio().database(),
                             QStringLiteral("SELECT OrderItemID, OrderStatus, LatestShipDate, EarliestShipDate, IsPremiumOrder, IsPrime, "
                                            "LastUpdateDate FROM ImportAmazon ORDER BY OrderItemID"));
        };
        auto rig = [&] {
            auto r = std::make_unique<OrdersRig>(QJsonObject{{"orders", known}});
            prepare(*r);
            return r;
        };
        {
            const std::unique_ptr<OrdersRig> r = rig();
            const QStringList initial = snapshot(*r);
            pass(*r);
            QVERIFY(snapshot(*r) != initial);
        }
        const DatabaseFaultResult faults = forEachDatabaseFault<OrdersRig>({
            .makeRig = rig,
            .work = pass,
            .recover =
                [&](OrdersRig &r) {
                    r.advance(4 * 60);
                    pass(r);
                },
            .snapshot = snapshot,
        });
        const int injected = faults.injected;
        QVERIFY(injected > 2);
        qInfo("%s: %d database faults injected, all recovered", recent ? "recent orders" : "order list", injected);
    }


    // The order list: every row of each listed order, never a new row, the window of 24 hours, first page only.
    void orderList()
    {
        OrdersRig r(QJsonObject{{"orders", QJsonArray{sandboxOrder(QStringLiteral("302-1"), {{"LastUpdateDate", "2024-05-05T07:00:00Z"}, {"IsPremiumOrder", true}}),
                                                      sandboxOrder(QStringLiteral("302-2"), {{"LastUpdateDate", "2024-05-05T07:00:00Z"}, {"LatestShipDate", "kaputt"}}),
                                                      sandboxOrder(QStringLiteral("302-3"), {{"LastUpdateDate", "2024-05-05T07:00:00Z"}})}}});
        for (const char *id : {"A", "B", "C"})
            r.addItem(QStringLiteral("302-1"), QLatin1String(id), {{"IsPrime", 9}});
        r.addItem(QStringLiteral("302-2"), QStringLiteral("D"), {{"OrderStatus", "Pending"}});
        QVERIFY(r.orders.AmzGetOrderList());
        QVERIFY(r.actions().last().contains(QStringLiteral("LastUpdatedAfter=2024-05-04T10%3A00%3A00Z")));
        for (const char *id : {"A", "B", "C"}) {
            const QVariantMap row = r.item(QLatin1String(id));
            QCOMPARE(row.value("OrderStatus").toString(), QStringLiteral("Unshipped"));
            QCOMPARE(row.value("LatestShipDate").toString(), QStringLiteral("2024-05-06 23:59:59.000"));
            QCOMPARE(row.value("IsPremiumOrder").toInt(), 1);
            QCOMPARE(row.value("IsPrime").toInt(), 9); // not the order list's column
        }
        QCOMPARE(r.item(QStringLiteral("D")).value("OrderStatus").toString(), QStringLiteral("Pending")); // unreadable date
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Order 302-2 nicht aktualisiert: LatestShipDate 'kaputt'")));
        QCOMPARE(r.items(), 4);
        QVERIFY(r.entries.contains(QStringLiteral("3 Orders aktualisiert")));
        QVERIFY(QFile::exists(r.temp + QStringLiteral("orderliste_xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("orderliste.xml")));

        // An evaluation that fails (the database goes away) still leaves only the encrypted answer.
        QFile::remove(r.temp + QStringLiteral("orderliste_xml.enc"));
        r.advance(60);
        r.dm.nerio().failAccess(0);
        QVERIFY(!r.orders.AmzGetOrderList());
        r.dm.nerio().failAccess(-1);
        QVERIFY(QFile::exists(r.temp + QStringLiteral("orderliste_xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("orderliste.xml")));

        // The real German answer: five orders counted, the NextToken logged (followed by the list step).
        QDomDocument doc;
        QVERIFY(doc.setContent(mwsText("peddler-vcr-ListOrdersResponse-2013-09-01-DE-5orders-NextToken.xml")));
        const int before = r.requests(QStringLiteral("ListOrders"));
        static_cast<MwsOrders &>(*r.parts->orderGateway).readOrderList(doc);
        QVERIFY(r.entries.contains(QStringLiteral("5 Orders aktualisiert")));
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("NextToken gefunden: XXJi4DzlrhGaJqJYLDm0ZIfVkJJPpo")));
        QCOMPARE(r.requests(QStringLiteral("ListOrders")), before);
    }

    // 1,000 orders updated in a day, 100 a page, the service's quota on: the list follows its pages as far as
    // the quota goes and the rest at the next turn; a cancellation on the last page reaches its row.
    void orderListFollowsItsPages()
    {
        QJsonArray known;
        for (int i = 1; i <= 1000; ++i)
            known.append(sandboxOrder(QStringLiteral("302-%1").arg(i, 4, 10, QLatin1Char('0')),
                                      i == 1000 ? QJsonObject{{"OrderStatus", "Canceled"}} : QJsonObject{}));
        OrdersRig r(QJsonObject{{"orders", known}}, {{"sandbox.json", R"({"ordersPageSize": 100})"}});
        r.sandbox->setThrottling(true);
        r.addItem(QStringLiteral("302-0001"), QStringLiteral("FIRST"), {{"OrderStatus", "Pending"}});
        r.addItem(QStringLiteral("302-1000"), QStringLiteral("LAST"), {{"OrderStatus", "Pending"}});
        QVERIFY(r.orders.Arbeitsschritt08());
        QCOMPARE(r.requests(QStringLiteral("ListOrders")), 1);
        QCOMPARE(r.requests(QStringLiteral("ListOrdersByNextToken")), 5); // six within the quota
        QCOMPARE(r.item(QStringLiteral("FIRST")).value("OrderStatus").toString(), QStringLiteral("Unshipped"));
        QCOMPARE(r.item(QStringLiteral("LAST")).value("OrderStatus").toString(), QStringLiteral("Pending"));
        QVERIFY(r.entries.contains(QStringLiteral("ListOrders-Kontingent aufgebraucht: die Orderliste geht beim nächsten Mal weiter")));
        r.advance(5 * 60);
        r.orders.Arbeitsschritt08();
        QCOMPARE(r.requests(QStringLiteral("ListOrders")), 1); // the chain goes on, no new list
        QCOMPARE(r.requests(QStringLiteral("ListOrdersByNextToken")), 9);
        QCOMPARE(r.item(QStringLiteral("LAST")).value("OrderStatus").toString(), QStringLiteral("Canceled"));
        QCOMPARE(r.entries.filter(QStringLiteral(" Orders aktualisiert")).size(), 10);
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
        // the list complete, the next turn lists anew
        r.advance(5 * 60);
        r.orders.Arbeitsschritt08();
        QCOMPARE(r.requests(QStringLiteral("ListOrders")), 2);
    }

    // The recent orders refresh: rows without LatestShipDate, each order once in one request of up to 50,
    // every row of an order written, IsPrime from the text; the stamp set when the request ends. An order
    // Amazon does not answer is not asked again for a day.
    void recentOrders()
    {
        QJsonArray known;
        for (int i = 1; i <= 12; ++i) {
            QJsonObject more;
            if (i == 12)
                more.insert(QStringLiteral("IsPrime"), QStringLiteral("TRUE"));
            if (i == 11)
                more.insert(QStringLiteral("IsPrime"), QString());
            known.append(sandboxOrder(QStringLiteral("302-%1").arg(i), more));
        }
        OrdersRig r(QJsonObject{{"orders", known}});
        for (int i = 1; i <= 12; ++i)
            r.addItem(QStringLiteral("302-%1").arg(i), QStringLiteral("I%1").arg(i),
                      {{"ErstelltDatum", QDateTime(QDate(2024, 5, 5), QTime(8, i))}, {"IsPrime", 9}});
        r.addItem(QStringLiteral("302-12"), QStringLiteral("I12b"), {{"ErstelltDatum", QDateTime(QDate(2024, 5, 5), QTime(8, 30))}, {"IsPrime", 9}});
        r.addItem(QStringLiteral("302-99"), QStringLiteral("I99"), {{"ErstelltDatum", QDateTime(QDate(2024, 5, 5), QTime(7, 0))}});
        QVERIFY(!r.orders.recentOrdersStamp().isValid());
        r.orders.Letzte9OrderHolen();
        QCOMPARE(r.orders.recentOrdersStamp(), r.clock.now());
        const QString query = r.actions().last();
        QCOMPARE(query.count(QStringLiteral("AmazonOrderId.Id.")), 13); // order 302-12 has two rows: asked once
        QVERIFY(query.contains(QStringLiteral("AmazonOrderId.Id.1=302-99&"))); // the oldest first
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE LatestShipDate IS NULL")), 1);
        QCOMPARE(r.item(QStringLiteral("I12")).value("IsPrime").toInt(), 1);
        QCOMPARE(r.item(QStringLiteral("I12b")).value("IsPrime").toInt(), 1); // every row of the order
        QCOMPARE(r.item(QStringLiteral("I11")).value("IsPrime").toInt(), 0);
        QVERIFY(r.entries.contains(QStringLiteral("302-12|Unshipped")));
        QVERIFY(QFile::exists(r.temp + QStringLiteral("Latest9_xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("Latest9.xml")));

        // Nothing left to ask for but the unanswered order: no request for a day, the stamp stays.
        const QDateTime stamp = r.orders.recentOrdersStamp();
        const int requests = r.actions().size();
        r.advance(4 * 60);
        r.orders.Letzte9OrderHolen();
        QCOMPARE(r.actions().size(), requests);
        QCOMPARE(r.orders.recentOrdersStamp(), stamp);
        r.advance(24 * 3600);
        r.orders.Letzte9OrderHolen();
        QCOMPARE(r.actions().size(), requests + 1);
        QVERIFY(r.actions().last().contains(QStringLiteral("AmazonOrderId.Id.1=302-99")));
    }
};

QTEST_GUILESS_MAIN(TestOrderList)
#include "tst_orderlist.moc"
