// Orders into ImportAmazon from the order reports (XML, flat files, all orders) and the FBA shipments report,
// against the MWS sandbox (in this process, on loopback) and an embedded Nerio database; the order list and the
// recent orders refresh: tst_orderlist.
#include "OrdersRig.h"

// Checks what an evaluation leaves behind. A test builds a rig, puts rows and report texts in
// place, runs ReportsAuswerten() once or several times, and then compares the stored rows, the log
// entries, the report's evaluated mark and, in places, the number of GetOrder requests. Everything
// an evaluation needs has to be set before that call, because the checks look at the state it
// left. Slots ending in _data supply the rows for the slot of the same name, which Qt Test runs
// once per row. The rigs are local to each test; the Progress sink and interval are global, so the
// test that changes them puts them back.
class TestOrders : public QObject
{
    Q_OBJECT

private slots:
    // The real amazon.de report: money with a decimal point, a negative commission, the billing address.
    void xmlReportRealSample()
    {
        OrdersRig r;
        r.report(QStringLiteral("X1"), kXml, mwsText("interchange-amazon-mws-GET_ORDERS_DATA-OrderReport-EUR-amazon.de-buyer.xml"));
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("X1")));
        const QVariantMap row = r.item(QStringLiteral("46666666666666"));
        QCOMPARE(row.value("ItemPrice").toDouble(), 17.55);
        QCOMPARE(row.value("ShippingPrice").toDouble(), 0.0);
        // The commission keeps the sign it has in the report; code that sums the columns can add
        // it without negating it first.
        QCOMPARE(row.value("KostenAmazon").toDouble(), -2.11);
        QCOMPARE(row.value("BuyerCity").toString(), QStringLiteral("Trieste"));
        QCOMPARE(row.value("ShipPostalCode").toString(), QStringLiteral("34120"));
        QCOMPARE(row.value("OrderCurrency").toString(), QStringLiteral("EUR"));
        QCOMPARE(row.value("PurchaseDate").toString(), QStringLiteral("2015-03-24 13:59:43.000"));
        QCOMPARE(row.value("PaymentsDate").toString(), row.value("PurchaseDate").toString());
        QCOMPARE(row.value("IsPrime").toInt(), 9); // neither report nor GetOrder (unknown to the sandbox) say
        QVERIFY(row.value("ItemTax").isNull());
        QCOMPARE(row.value("ID").toString().size(), 38);
        QVERIFY(r.entries.contains(QStringLiteral("X1.xml")));
        QVERIFY(r.entries.contains(QStringLiteral("MessageID 1")));

        OrdersRig us;
        us.report(QStringLiteral("X2"), kXml, mwsText("interchange-amazon-mws-GET_ORDERS_DATA-OrderReport-US-docs-example-ItemTaxData-Promotion.xml"));
        us.reports.ReportsAuswerten();
        const QVariantMap usRow = us.item(QStringLiteral("55995643055555"));
        // Has to come before the next check: value() on an empty map returns an invalid QVariant,
        // whose isNull() is true, so a missing row would otherwise pass as a row without tax.
        QVERIFY(!usRow.isEmpty());
        QVERIFY(usRow.value("ItemTax").isNull());
    }

    // Per message: GetOrder only when an item is new; stored items stay untouched; an item without its date
    // is abandoned with a line naming order and item; a failing GetOrder leaves the GetOrder columns out.
    void xmlReportMessages_data()
    {
        // The short code is what the test branches on; the row titles are for the test output
        // only.
        QTest::addColumn<QString>("state");
        QTest::newRow("all new") << "new";
        QTest::newRow("one stored before (a pass that stopped)") << "crash";
        QTest::newRow("all stored") << "stored";
        QTest::newRow("no OrderDate") << "nodate";
        QTest::newRow("GetOrder failing") << "getorder";
    }
    // One order with items I1 and I2 goes through five starting states. The early returns matter:
    // nodate leaves no rows to look at, and stored has nothing the report could have filled.
    void xmlReportMessages()
    {
        QFETCH(QString, state);
        // The sandbox knows 302-1, so GetOrder can answer with the fields the report lacks
        // (IsPrime, OrderStatus, LatestShipDate). Without it the "new" case would look like the
        // failing one.
        OrdersRig r(QJsonObject{{"orders", QJsonArray{sandboxOrder(QStringLiteral("302-1"))}}});
        // The SKU "alt" is a marker. The report brings "S-I2" for I2, for example, so a row still
        // reading "alt" afterwards was not overwritten.
        if (state == QLatin1String("crash") || state == QLatin1String("stored"))
            r.addItem(QStringLiteral("302-1"), QStringLiteral("I1"), {{"SKU", "alt"}});
        if (state == QLatin1String("stored"))
            r.addItem(QStringLiteral("302-1"), QStringLiteral("I2"), {{"SKU", "alt"}});
        // Only one request is made to fail. The count of 1 expected below therefore also shows
        // that the refused call is not repeated within the pass: a second try would succeed and
        // set IsPrime to 1.
        if (state == QLatin1String("getorder"))
            r.sandbox->failNext(QStringLiteral("GetOrder"), 1, 400, QStringLiteral("InvalidParameterValue"));
        r.report(QStringLiteral("X"), kXml, orderReport({{QStringLiteral("302-1"), {QStringLiteral("I1"), QStringLiteral("I2")}}},
                                                         state != QLatin1String("nodate")));
        r.reports.ReportsAuswerten();

        QVERIFY(r.evaluated(QStringLiteral("X")));
        // One request covers the order, not one per item. In the crash case I2 alone is new, which
        // is enough to ask. The nodate order is asked too, although its items are then abandoned.
        QCOMPARE(r.requests(QStringLiteral("GetOrder")), state == QLatin1String("stored") ? 0 : 1);
        if (state == QLatin1String("nodate")) {
            QCOMPARE(r.items(), 0);
            // The prefix is part of the expected log text; the order and item that caused it are
            // checked separately, since they follow the variable part of the message.
            QVERIFY(r.capture.anyStartsWith(QStringLiteral("EConvertError error raised, with message : ")));
            QVERIFY(r.entries.last().contains(QStringLiteral("(Order 302-1, Item I2)")) || r.entries.join(QLatin1Char('\n')).contains(QStringLiteral("(Order 302-1, Item I2)")));
            return;
        }
        QCOMPARE(r.items(), 2);
        const QVariantMap i1 = r.item(QStringLiteral("I1")), i2 = r.item(QStringLiteral("I2"));
        if (state == QLatin1String("crash") || state == QLatin1String("stored"))
            QCOMPARE(i1.value("SKU").toString(), QStringLiteral("alt")); // never changed
        if (state == QLatin1String("stored")) {
            QCOMPARE(i2.value("SKU").toString(), QStringLiteral("alt"));
            return;
        }
        QCOMPARE(i2.value("SKU").toString(), QStringLiteral("S-I2"));
        QCOMPARE(i2.value("ItemPrice").toDouble(), 19.99);
        QCOMPARE(i2.value("ShippingPrice").toDouble(), 4.9);
        // The umlaut and the ß show that the text keeps its encoding from the report through the
        // parser into the column.
        QCOMPARE(i2.value("BuyerName").toString(), QStringLiteral("Jörg Groß"));
        if (state == QLatin1String("getorder")) {
            // The order is stored with what the report gave. IsPrime holds 9 for "not known",
            // which must stay distinct from 0 for "not Prime", and the date stays NULL.
            QCOMPARE(i2.value("IsPrime").toInt(), 9);
            QVERIFY(i2.value("LatestShipDate").isNull());
        } else {
            QCOMPARE(i2.value("IsPrime").toInt(), 1);
            QCOMPARE(i2.value("OrderStatus").toString(), QStringLiteral("Unshipped"));
            QCOMPARE(i2.value("LatestShipDate").toString(), QStringLiteral("2024-05-06 23:59:59.000"));
            QCOMPARE(i2.value("Fulfillment").toString(), QStringLiteral("MFN"));
            // After an answered GetOrder the temp directory holds the batch only under the .enc
            // name. The plain XML must be gone, or the buyers' order data would stay readable on
            // disk.
            QVERIFY(QFile::exists(r.temp + QStringLiteral("OrderBatch_xml.enc")));
            QVERIFY(!QFile::exists(r.temp + QStringLiteral("OrderBatch.xml")));
        }
    }

    // Texts longer than their columns (the embedded file refuses them, as SQL Server does): an item's long
    // texts are cut and told once for the report, an item whose key is too long is left out with its line,
    // the other orders are stored and the report is marked.
    void longTextsCostNoOrder_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("XML order report") << kXml;
        QTest::newRow("FBA shipments") << kFba;
    }
    // Four orders, A to D: A and D are ordinary, B has texts to be cut, C has a key that cannot be
    // cut. D comes last on purpose, since it shows that the evaluation goes on after the refused
    // one.
    void longTextsCostNoOrder()
    {
        QFETCH(QString, type);
        OrdersRig r;
        // 156 characters against a limit of 100, so exactly 100 must remain in the column.
        const QString longName = QString(156, QLatin1Char('N'));
        // One character over the limit of 100, the smallest length that is refused. A key is not
        // shortened like a name, because two long keys with the same beginning would then become
        // one item.
        const QString longKey = QString(101, QLatin1Char('7'));
        QString text;
        if (type == kXml) {
            // The first arg() fills %1; the second replaces %2 to %5 in a single step, so a
            // percent sign inside a value is not taken for a placeholder. The numbers decide, not
            // the positions: the name (%4) stands before the item code (%3) in the text.
            auto message = [](int n, const QString &order, const QString &item, const QString &name, const QString &postal) {
                return QStringLiteral("<Message><MessageID>%1</MessageID><OrderReport><AmazonOrderID>%2</AmazonOrderID>"
                                      "<OrderDate>2024-05-04T10:00:00+00:00</OrderDate><FulfillmentData><Address><Name>%4</Name>"
                                      "<PostalCode>%5</PostalCode></Address></FulfillmentData><Item><AmazonOrderItemCode>%3"
                                      "</AmazonOrderItemCode><SKU>S</SKU><Quantity>1</Quantity></Item></OrderReport></Message>")
                    .arg(n)
                    .arg(order, item, name, postal);
            };
            // Message 2 has two texts that are too long, the name and a postal code of 12
            // characters, so that the single log line per report can be told from one line per
            // text.
            text = QStringLiteral("<?xml version=\"1.0\"?><AmazonEnvelope><MessageType>OrderReport</MessageType>")
                   + message(1, QStringLiteral("302-1"), QStringLiteral("A"), QStringLiteral("Kurz"), QStringLiteral("10115"))
                   + message(2, QStringLiteral("302-2"), QStringLiteral("B"), longName, QStringLiteral("123456789012"))
                   + message(3, QStringLiteral("302-3"), longKey, QStringLiteral("Kurz"), QStringLiteral("10115"))
                   + message(4, QStringLiteral("302-4"), QStringLiteral("D"), QStringLiteral("Kurz"), QStringLiteral("10115"))
                   + QStringLiteral("</AmazonEnvelope>");
        } else {
            text = fbaHeader() + fbaLine(QStringLiteral("302-1"), QStringLiteral("S1"), QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("1.00"))
                   + fbaLine(QStringLiteral("302-2"), QStringLiteral("S2"), QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("1.00"), longName)
                   + fbaLine(QStringLiteral("302-3"), QStringLiteral("S3"), longKey, QStringLiteral("1"), QStringLiteral("1.00"))
                   + fbaLine(QStringLiteral("302-4"), QStringLiteral("S4"), QStringLiteral("D"), QStringLiteral("1"), QStringLiteral("1.00"));
        }
        r.report(QStringLiteral("R"), type, text);
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("R")));
        // A, B and D; only the item with the long key is missing.
        QCOMPARE(r.items(), 3);
        // The column depends on the report: the XML carries the long name in the fulfillment
        // address, which goes to RecipientName, while the FBA line carries it as the buyer's name.
        QCOMPARE(r.item(QStringLiteral("B")).value(type == kXml ? "RecipientName" : "BuyerName").toString().size(), 100);
        if (type == kXml)
            QCOMPARE(r.item(QStringLiteral("B")).value("ShipPostalCode").toString(), QStringLiteral("1234567890"));
        QVERIFY(!r.item(QStringLiteral("D")).isEmpty());
        // the XML report names the order and item; the FBA report the line whose shipment was refused
        const QString refused = type == kXml ? QStringLiteral("Report R: Order 302-3, Item ") + longKey + QStringLiteral(" übergangen: ")
                                             : QStringLiteral("Report R: Zeile 4 übergangen: ");
        QVERIFY2(r.capture.anyStartsWith(refused), qPrintable(r.entries.join(QLatin1Char('\n'))));
        QVERIFY(r.capture.anyContains(QStringLiteral("Wert länger als 100 Zeichen (101 Zeichen), Zeile nicht geschrieben")));
        // Exactly one line, although the XML case cuts both RecipientName and ShipPostalCode of
        // item B.
        QCOMPARE(r.entries.filter(QStringLiteral("auf Spaltenbreite gekürzt")).size(), 1);
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Report R: ")));
        // A refused row is no failed evaluation. If it counted as one, the report would be tried
        // again and fail at the same row each time.
        QVERIFY(r.entries.filter(QStringLiteral("Fehler bei Auswertung")).isEmpty());
    }

    // A message naming the same item twice gives one row.
    void oneItemCodeOneRow()
    {
        OrdersRig r;
        // Neither A is in the database when the pass begins, so the repetition has to be noticed
        // during the pass itself. B shows that the items after it are still taken.
        r.report(QStringLiteral("X1"), kXml, orderReport({{QStringLiteral("302-1"), {QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B")}}}));
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("X1")));
        QCOMPARE(r.items(), 2);
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE OrderItemID='A'")), 1);
    }

    // Characters XML 1.0 forbids in a buyer's field (as references or raw) are left out with one line per
    // message; the report's orders are all stored.
    void forbiddenCharactersAreLeftOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("logged");
        // As a reference this is malformed XML, at which a conforming parser stops; the character
        // has to go before parsing or the orders behind it would be lost too.
        QTest::newRow("&#0;") << QStringLiteral("J&#0;örg") << QStringLiteral("Jörg") << true;
        // Two references in different spellings, yet still one log line, because the line is
        // counted per message and not per character.
        QTest::newRow("&#x1A;") << QStringLiteral("Jörg&#x1A;&#x1a;") << QStringLiteral("Jörg") << true;
        // The hex escape ends at the r only because r is no hex digit. A letter from a to f in
        // that place would be swallowed into the character code.
        QTest::newRow("raw control character") << QStringLiteral("Jö\x02rg") << QStringLiteral("Jörg") << true;
        QTest::newRow("tab reference is allowed") << QStringLiteral("J&#x9;rg") << QStringLiteral("J\trg") << false;
        // The decoded value is the five-character text "&#0;", which is legal. Removing it would
        // mean that the escape had been decoded twice.
        QTest::newRow("escaped ampersand") << QStringLiteral("J&amp;#0;rg") << QStringLiteral("J&#0;rg") << false;
    }
    void forbiddenCharactersAreLeftOut()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(bool, logged);
        OrdersRig r(QJsonObject{{"orders", QJsonArray{sandboxOrder(QStringLiteral("302-1")), sandboxOrder(QStringLiteral("302-2"))}}});
        QString xml = orderReport({{QStringLiteral("302-1"), {QStringLiteral("I1")}}, {QStringLiteral("302-2"), {QStringLiteral("I2")}}});
        // The search starts at 302-2, so that the name in the second message is changed and the
        // first message stays well formed as a comparison.
        const qsizetype second = xml.indexOf(QStringLiteral("<BuyerName>Jörg Groß"), xml.indexOf(QStringLiteral("302-2")));
        // 20 is the length of the text searched for: 11 characters for the opening tag and 9 for
        // the name. It has to change together with the name orderReport() writes; the rest of the
        // element, with its closing tag, stays.
        xml.replace(second, 20, QStringLiteral("<BuyerName>") + name);
        r.report(QStringLiteral("X"), kXml, xml);
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("X")));
        QCOMPARE(r.items(), 2);
        QCOMPARE(r.item(QStringLiteral("I2")).value("BuyerName").toString(), stored);
        // The line carries the MessageID of the changed message, 2, and the allowed variants must
        // log nothing for it.
        QCOMPARE(r.entries.filter(QStringLiteral("Report X, MessageID 2: ")).size(), logged ? 1 : 0);
    }

    // A report that stays unreadable is retried, then set aside after its third pass with a clear line.
    void anUnreadableReportIsSetAsideAfterThreePasses()
    {
        OrdersRig r;
        // The elements are never closed, so every pass meets the same parse error, like a report
        // that arrived cut off.
        r.report(QStringLiteral("X"), kXml, QStringLiteral("<AmazonEnvelope><Message><MessageID>1</MessageID>"));
        for (int pass = 1; pass <= 3; ++pass) {
            // Asked before each pass: after the first and the second failure the report must still
            // be open, otherwise it would not be tried again.
            QVERIFY(!r.evaluated(QStringLiteral("X")));
            r.reports.ReportsAuswerten();
        }
        QVERIFY(r.evaluated(QStringLiteral("X")));
        // Passes 1 and 2 log the error, the third logs the line about setting aside in its place,
        // which makes 2 and not 3.
        QCOMPARE(r.entries.filter(QStringLiteral("Fehler bei Auswertung Report X")).size(), 2);
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Report X übergangen: auch nach 3 Durchläufen kein lesbares XML (")));
    }

    // 350 new orders with MWS's GetOrder quota on: GetOrder asks 50 orders a request, six requests within
    // the burst, no throttled answer; every item is stored at once and the refresh completes the rest
    // within minutes.
    void getOrderAsksFiftyOrdersARequest()
    {
        QJsonArray known;
        QList<QPair<QString, QStringList>> report;
        for (int i = 1; i <= 350; ++i) {
            // Padded to four digits, 302-0001 to 302-0350, so that no order number is the
            // beginning of another.
            const QString id = QStringLiteral("302-%1").arg(i, 4, 10, QLatin1Char('0'));
            known.append(sandboxOrder(id));
            report.append({id, {QStringLiteral("I%1").arg(i)}});
        }
        OrdersRig r(QJsonObject{{"orders", known}});
        r.sandbox->setThrottling(true);
        r.report(QStringLiteral("X"), kXml, orderReport(report));
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("X")));
        QCOMPARE(r.items(), 350);
        // 350 orders at 50 a request would need 7 requests. The pass stops at 6 and does not run
        // into a throttled answer with the seventh.
        QCOMPARE(r.requests(QStringLiteral("GetOrder")), 6);
        // Each order in a request is one parameter with this prefix, so counting the prefix gives
        // the orders per request. The count above makes sure that there are requests to look at.
        for (const QString &a : r.actions())
            if (a.startsWith(QLatin1String("GetOrder ")))
                QCOMPARE(a.count(QStringLiteral("AmazonOrderId.Id.")), 50);
        // 6 requests of 50 cover 300 orders; the other 50 are stored from the report alone and are
        // recognised by their missing OrderStatus.
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE OrderStatus IS NULL")), 50);
        QVERIFY(r.entries.contains(
            QStringLiteral("GetOrder-Kontingent aufgebraucht: 50 Orders ohne Bestelldaten gespeichert, die Auffrischung holt sie nach")));

        // The refresh, every few minutes, completes them as the quota refills.
        for (int round = 0; round < 3; ++round) {
            // Time has to move on before each refresh, or the quota would still be empty. Three
            // rounds of 4 minutes make 12 in all, in which the 50 open orders must be completed.
            r.advance(4 * 60);
            r.orders.Letzte9OrderHolen();
        }
        // LatestShipDate is checked as well because it too comes from GetOrder: a refresh that
        // brought only the status would not count as complete.
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE OrderStatus IS NULL OR LatestShipDate IS NULL")), 0);
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
    }

    // The N-th database access of an evaluation fails; after the next pass every item exists once.
    void everyDatabaseFaultIsRecovered_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("XML order report") << kXml;
        QTest::newRow("FBA shipments") << kFba;
        QTest::newRow("flat-file orders") << kFlat;
        QTest::newRow("flat-file all orders") << kAll;
    }
    // Runs in two stages over the same loop object: first with faults after which the next pass
    // must reach the full result, then with refusals that may cost a single row. The lambdas
    // capture locals by reference, so the loop must not outlive this function.
    void everyDatabaseFaultIsRecovered()
    {
        QFETCH(QString, type);
        QString text;
        // The flat files update rows the XML report made: those rows are there before the pass.
        std::function<void(OrdersRig &)> before = [](OrdersRig &) {};
        if (type == kXml) {
            // Three items in two orders, so that a fault can strike between the items of one order
            // as well as between orders.
            text = orderReport({{QStringLiteral("302-1"), {QStringLiteral("A"), QStringLiteral("B")}},
                                {QStringLiteral("302-2"), {QStringLiteral("C")}}});
        } else if (type == kFba) {
            // Item A arrives in two parcels whose quantities and prices are summed. A fault
            // between them is the hard case: the repeated pass must neither count S1 twice nor
            // lose S2.
            text = fbaHeader() + fbaLine(QStringLiteral("302-1"), QStringLiteral("S1"), QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("10.00"))
                   + fbaLine(QStringLiteral("302-1"), QStringLiteral("S2"), QStringLiteral("A"), QStringLiteral("2"), QStringLiteral("20,00"))
                   + fbaLine(QStringLiteral("302-2"), QStringLiteral("S3"), QStringLiteral("C"), QStringLiteral("1"), QStringLiteral("5.00"));
        } else if (type == kFlat) {
            // The fields without a name stay empty; the evaluation finds the flags through the
            // header, here in fields 40 and 41.
            QStringList header(46), a(46), c(46);
            header[0] = QStringLiteral("order-id");
            header[1] = QStringLiteral("order-item-id");
            header[40] = QStringLiteral("is-business-order");
            header[41] = QStringLiteral("is-prime");
            a[0] = QStringLiteral("302-1"), a[1] = QStringLiteral("A"), a[40] = QStringLiteral("true"), a[41] = QStringLiteral("true");
            c[0] = QStringLiteral("302-2"), c[1] = QStringLiteral("C"), c[40] = QStringLiteral("false"), c[41] = QStringLiteral("true");
            text = header.join(QLatin1Char('\t')) + QStringLiteral("\r\n") + a.join(QLatin1Char('\t')) + QStringLiteral("\r\n")
                   + c.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
        } else {
            // 302-1 has two stored items, A and B, so one line of this report has to change two
            // rows.
            text = QStringLiteral("amazon-order-id\tm\tpurchase-date\tlast-updated-date\torder-status\r\n"
                                  "302-1\t\t2024-05-01T08:00:00+00:00\t2024-05-04T12:00:00+00:00\tShipped\r\n"
                                  "302-2\t\t2024-05-01T08:00:00+00:00\t2024-05-04T13:00:00+00:00\tCanceled\r\n");
        }
        if (type == kFlat || type == kAll)
            before = [](OrdersRig &r) {
                // The starting values differ from what the reports bring, or a successful update
                // could not be seen in the snapshot. B is not named in the flat file and has to
                // keep its 0 there.
                r.addItem(QStringLiteral("302-1"), QStringLiteral("A"), {{"OrderStatus", "Unshipped"}, {"IsPrime", 0}});
                r.addItem(QStringLiteral("302-1"), QStringLiteral("B"), {{"OrderStatus", "Unshipped"}, {"IsPrime", 0}});
                r.addItem(QStringLiteral("302-2"), QStringLiteral("C"), {{"OrderStatus", "Unshipped"}, {"IsPrime", 0}});
            };
        // Both queries are sorted, so two snapshots can be compared as plain lists. The recorded
        // shipments belong to the result: if one were recorded without its item being written, the
        // next pass would take the parcel as done.
        auto snapshot = [](OrdersRig &r) {
            return tableRows(r.dm.nerio().database(),
                             QStringLiteral("SELECT OrderID, OrderItemID, QuantityPurchased, ItemPrice, OrderStatus, LastUpdateDate, "
                                            "IsPrime, IsBusinessOrder FROM ImportAmazon ORDER BY OrderItemID"))
                   + tableRows(r.dm.nerio().database(), QStringLiteral("SELECT shipmentitemid FROM apiAmazonTempFBA ORDER BY shipmentitemid"));
        };
        // A rig with the report waiting, as before every run.
        auto rig = [&] {
            // A fresh rig for each run, so that no fault leaves traces for the next. Stored rows
            // go in before the report, and the sandbox knows both orders of the text.
            auto r = std::make_unique<OrdersRig>(
                QJsonObject{{"orders", QJsonArray{sandboxOrder(QStringLiteral("302-1")), sandboxOrder(QStringLiteral("302-2"))}}});
            before(*r);
            r->report(QStringLiteral("R"), type, text);
            return r;
        };
        {
            // First one run without a fault, which must change something. If the evaluation did
            // nothing, each later comparison with the undisturbed result would succeed without
            // proving anything.
            const std::unique_ptr<OrdersRig> r = rig();
            const QStringList initial = snapshot(*r);
            r->reports.ReportsAuswerten();
            QVERIFY(snapshot(*r) != initial);
        }
        // The fault strikes during work, and recover is simply the next regular pass: no special
        // repair step exists, the evaluation has to cope with whatever the broken pass left.
        DatabaseFaultLoop<OrdersRig> loop{
            .makeRig = rig,
            .work = [](OrdersRig &r) { r.reports.ReportsAuswerten(); },
            .recover = [](OrdersRig &r) { r.reports.ReportsAuswerten(); },
            .snapshot = snapshot,
            .check =
                [&type](OrdersRig &r, int) {
                    QVERIFY(r.evaluated(QStringLiteral("R")));
                    if (type == kXml) // each order's GetOrder once, however often the report was tried
                        QVERIFY2(r.requests(QStringLiteral("GetOrder")) <= 2, qPrintable(QString::number(r.requests(QStringLiteral("GetOrder")))));
                },
        };
        const DatabaseFaultResult faults = forEachDatabaseFault(loop);
        const QStringList &clean = faults.clean;
        // The smallest undisturbed result is three rows, A, B and C. For the FBA report it is
        // five: items A and C plus the three recorded shipments.
        QVERIFY(clean.size() >= 3);
        const int injected = faults.injected;
        // Guards the loop itself: with no or hardly any faults injected the recovery would not
        // have been tested.
        QVERIFY(injected > 3);
        qInfo("%s: %d database faults injected, all recovered", qPrintable(type), injected);

        // The same accesses refused as a row's fault (a value the database will not take): a refused write
        // costs that item alone, logged, and the report is marked; a refused read leaves it for the next pass.
        int lost = 0;
        loop.rowLevel = true;
        // The limit on GetOrder requests is dropped for this stage; what counts is that the report
        // is marked in spite of the refusal.
        loop.check = [](OrdersRig &r, int) { QVERIFY(r.evaluated(QStringLiteral("R"))); };
        // Decides whether a result that differs from the undisturbed one is still allowed. Two
        // conditions must hold together: the difference is small, and the log tells of the skipped
        // row.
        loop.accept = [&lost](OrdersRig &r, const QStringList &rows, const QStringList &clean) {
            if (rows == clean)
                return true;
            // As sets, a - b holds the expected rows that are absent and b - a the rows found
            // instead. If the status of 302-1 is refused for both its items, the old A and B stand
            // in place of the new ones, which gives 2 and 2, the most allowed.
            const QSet<QString> a(clean.cbegin(), clean.cend()), b(rows.cbegin(), rows.cend());
            if ((a - b).size() > 2 || (b - a).size() > 2)
                return false;
            if (!r.capture.anyContains(QStringLiteral(" übergangen: String or binary data would be truncated")))
                return false;
            ++lost;
            return true;
        };
        QVERIFY(forEachDatabaseFault(loop).injected >= 0);
        // At least one refusal must really have cost a row, or the tolerant branch above was never
        // reached and the log line never checked.
        QVERIFY(lost > 0);
    }


    // A long download and a long evaluation name the report and tell how far they are; the window may catch
    // up during the evaluation, not inside the request's own loop; the display ends with the work.
    void longWorkShowsItsProgress()
    {
        // 3000 lines of 46 fields, mostly tabs, make roughly 178,000 characters: enough for many
        // progress steps, yet below one megabyte, which is why the expected size starts with "0,".
        QStringList lines;
        for (int i = 0; i < 3000; ++i) {
            QStringList f(46);
            f[0] = QStringLiteral("302-%1").arg(i);
            f[1] = QStringLiteral("I%1").arg(i);
            lines << f.join(QLatin1Char('\t'));
        }
        const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        SandboxRig r({{QStringLiteral("P1"), kFlat, QStringLiteral("2024-05-05T08:00:00+00:00"), text}});
        // The row has neither a download date nor a text, so GetMissingReports() has to fetch P1
        // from the sandbox, which is what makes the download progress appear.
        r.insertRow(QStringLiteral("P1"), kFlat, QDateTime(QDate(2024, 5, 5), QTime(8, 0)), QDateTime(), QString());
        QList<QPair<QString, bool>> shown;
        Progress::setSink([&shown](const QString &t, bool runEvents) { shown.append({t, runEvents}); });
        // With no minimum interval each step is passed on, so the test does not depend on how fast
        // the machine is.
        Progress::setInterval(0);
        // The sink refers to the local list. A failing QVERIFY returns from the function at once,
        // and without the guard a later test would report its progress into a destroyed object.
        const auto restore = qScopeGuard([] {
            Progress::setSink(nullptr);
            Progress::setInterval(250);
        });
        r.reports.GetMissingReports();
        QVERIFY(!shown.isEmpty());
        QVERIFY2(shown.first().first.startsWith(QStringLiteral("Download P1: ")), qPrintable(shown.first().first));
        QVERIFY(!shown.first().second);
        QCOMPARE(shown.last().first, QString());

        // Cleared so that the checks below see the evaluation's texts only, not those of the
        // download.
        shown.clear();
        r.reports.ReportsAuswerten();
        QCOMPARE(r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='P1'")).toInt(), 1);
        QStringList evaluation;
        // The final empty text is among the collected ones too, so the evaluation's own lines are
        // picked by their prefix.
        for (const auto &s : shown)
            if (s.first.startsWith(QStringLiteral("Auswertung P1: "))) {
                evaluation << s.first;
                QVERIFY(s.second);
            }
        QVERIFY(evaluation.size() > 100);
        QVERIFY2(evaluation.last().startsWith(QStringLiteral("Auswertung P1: 100 % von 0,")) && evaluation.last().endsWith(QStringLiteral(" MB")),
                 qPrintable(evaluation.last()));
        int last = -1;
        for (const QString &t : evaluation) {
            // From "Auswertung P1: 37 % von 0,17 MB" the first section() leaves "37 % von 0,17 MB"
            // and the second "37". The start value of -1 lets a first step of 0 % pass; after that
            // the number may repeat but not fall.
            const int percent = t.section(QStringLiteral(": "), 1).section(QLatin1Char(' '), 0, 0).toInt();
            QVERIFY(percent >= last);
            last = percent;
        }
        QCOMPARE(shown.last().first, QString());

        // With the usual interval, short work shows nothing at all.
        Progress::setInterval(250);
        shown.clear();
        // This row already has its download date and text, so it is evaluated without a request.
        // With a single line it is done well within 250 ms, and not even the empty closing text
        // may reach the sink.
        r.insertRow(QStringLiteral("P2"), kFlat, QDateTime(QDate(2024, 5, 5), QTime(8, 1)), QDateTime(QDate(2024, 5, 5), QTime(8, 2)),
                    lines.first());
        r.reports.ReportsAuswerten();
        QVERIFY(shown.isEmpty());
        Progress::setSink(nullptr);
    }

    // Flags by the header line's names; fixed positions only without one.
    void flatFileFlags_data()
    {
        QTest::addColumn<QString>("header"); // "" = no header line
        QTest::addColumn<int>("primeAt");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QVariant>("prime"); // expected IsPrime; the row starts with 0
        // A full header of 46 names, none of them is-prime; the two variants below are copies with
        // the flags written in.
        QStringList docs(46);
        for (int i = 0; i < 46; ++i)
            docs[i] = QStringLiteral("col%1").arg(i);
        docs[0] = QStringLiteral("order-id");
        docs[1] = QStringLiteral("order-item-id");
        QStringList at41 = docs;
        at41[41] = QStringLiteral("is-prime");
        // Field 41 is the business flag here and is-prime has moved to 45, so code that trusts the
        // fixed position reads the wrong column.
        QStringList at45 = docs;
        at45[41] = QStringLiteral("is-business-order");
        at45[45] = QStringLiteral("is-prime");
        // Five spellings with four headers each make 20 rows. Only "true", in upper or lower case,
        // means 1; an empty field and "1" count as 0.
        for (const QString &flag : {QStringLiteral("true"), QStringLiteral("TRUE"), QStringLiteral("false"), QString(), QStringLiteral("1")}) {
            const int expected = flag.toLower() == QLatin1String("true") ? 1 : 0;
            QTest::newRow(qPrintable(QStringLiteral("is-prime at 41, ") + flag)) << at41.join(QLatin1Char('\t')) << 41 << flag << QVariant(expected);
            QTest::newRow(qPrintable(QStringLiteral("is-prime at 45, ") + flag)) << at45.join(QLatin1Char('\t')) << 45 << flag << QVariant(expected);
            QTest::newRow(qPrintable(QStringLiteral("no header, ") + flag)) << QString() << 41 << flag << QVariant(expected);
            // A header without is-prime: field 41 (here another column) is never read as the flag.
            QTest::newRow(qPrintable(QStringLiteral("header without is-prime, ") + flag)) << docs.join(QLatin1Char('\t')) << 41 << flag << QVariant(0);
        }
    }
    void flatFileFlags()
    {
        QFETCH(QString, header);
        QFETCH(int, primeAt);
        QFETCH(QString, flag);
        QFETCH(QVariant, prime);
        OrdersRig r;
        r.addItem(QStringLiteral("302-1"), QStringLiteral("I1"), {{"IsPrime", 0}});
        QStringList line(46);
        line[0] = QStringLiteral("302-1");
        line[1] = QStringLiteral("I1");
        line[41] = QStringLiteral("true"); // what a business-order column at 41 would hold
        // Where the flag belongs at 41 it replaces the "true" just set. With is-prime at 45 the
        // "true" stays at 41: for the flag "false" a reader of the fixed position would then store
        // 1 and not the expected 0.
        line[primeAt] = flag;
        if (primeAt != 41 && !header.isEmpty())
            line[41] = QStringLiteral("true");
        r.report(QStringLiteral("F"), kFlat, (header.isEmpty() ? QString() : header + QStringLiteral("\r\n")) + line.join(QLatin1Char('\t')) + QStringLiteral("\r\n"));
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("F")));
        // Only a header without is-prime leads to 0 here. In that case field 41 may well hold
        // "true", and the stored 0 must remain.
        const int expected = (primeAt == 41 && header.isEmpty()) || header.contains(QStringLiteral("is-prime")) ? prime.toInt() : 0;
        QCOMPARE(r.item(QStringLiteral("I1")).value("IsPrime").toInt(), expected);
    }

    // Unknown items, a short line between good ones: logged with report, line and order; the rest evaluated.
    void flatFileBadLines()
    {
        OrdersRig r;
        r.addItem(QStringLiteral("302-1"), QStringLiteral("I1"));
        r.addItem(QStringLiteral("302-3"), QStringLiteral("I3"));
        QStringList good1(46), good3(46);
        good1[0] = QStringLiteral("302-1");
        good1[1] = QStringLiteral("I1");
        good1[41] = QStringLiteral("true");
        good3[0] = QStringLiteral("302-3");
        good3[1] = QStringLiteral("I3");
        good3[41] = QStringLiteral("true");
        r.report(QStringLiteral("F"), kFlat,
                 good1.join(QLatin1Char('\t')) + QStringLiteral("\r\n302-2\r\n302-9\tI9\r\n") + good3.join(QLatin1Char('\t')));
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("F")));
        QCOMPARE(r.item(QStringLiteral("I1")).value("IsPrime").toInt(), 1);
        QCOMPARE(r.item(QStringLiteral("I3")).value("IsPrime").toInt(), 1);
        // The field number in the message counts from 0, so "Feld 1" is the order-item-id, the
        // second field of the line.
        QVERIFY(r.entries.contains(QStringLiteral("Report F, Zeile 2, Order 302-2: Feld 1 fehlt, Zeile übergangen")));
        QVERIFY(r.entries.contains(QStringLiteral("I9 OrderItem nicht vorhanden |OrderID: 302-9")));
        QVERIFY(r.entries.contains(QStringLiteral("Auswertung fertig _GET_FLAT_FILE_ORDERS_DATA_")));
    }

    // All-orders: every row of the order whose status differs (NULL differs), the others untouched.
    void allOrdersStatus()
    {
        OrdersRig r;
        // A has another status, B already has the reported one, C has none. B's older
        // LastUpdateDate serves as a tracer: a needless update would replace it.
        r.addItem(QStringLiteral("302-1"), QStringLiteral("A"), {{"OrderStatus", "Unshipped"}});
        r.addItem(QStringLiteral("302-1"), QStringLiteral("B"), {{"OrderStatus", "Shipped"}, {"LastUpdateDate", QDateTime(QDate(2024, 5, 1), QTime(8, 0))}});
        r.addItem(QStringLiteral("302-1"), QStringLiteral("C"));
        // The order 302-7 has dates that cannot be read, but as it is not stored only the missing
        // order is logged. The short line is number 4 of the file, counting the header.
        r.report(QStringLiteral("A1"), kAll,
                 QStringLiteral("amazon-order-id\tm\tpurchase-date\tlast-updated-date\torder-status\r\n"
                                "302-1\t\t2024-05-01T08:00:00+00:00\t2024-05-04T12:00:00+00:00\tShipped\r\n"
                                "302-7\t\tx\ty\tShipped\r\n"
                                "302-8\tzu kurz\r\n"));
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("A1")));
        // C is the case that a plain <> in SQL misses: a comparison with NULL is not true, so the
        // missing status has to be handled on its own.
        for (const char *id : {"A", "C"}) {
            QCOMPARE(r.item(QLatin1String(id)).value("OrderStatus").toString(), QStringLiteral("Shipped"));
            QCOMPARE(r.item(QLatin1String(id)).value("LastUpdateDate").toString(), QStringLiteral("2024-05-04 12:00:00.000"));
        }
        // The report says 4 May for this order, but B was already Shipped and keeps 1 May: the
        // date follows only together with a change of status.
        QCOMPARE(r.item(QStringLiteral("B")).value("LastUpdateDate").toString(), QStringLiteral("2024-05-01 08:00:00.000"));
        QVERIFY(r.entries.contains(QStringLiteral("302-7 Order nicht vorhanden")));
        QVERIFY(r.entries.contains(QStringLiteral("Report A1, Zeile 4, Order 302-8: Zeile hat nur 2 Felder, Zeile übergangen")));
    }

    // FBA: parcels summed, "20.00" and "20,00" alike, tracking numbers keep their zeros, an empty buyer name
    // creates no row, an item of the XML report stays, a later parcel is recorded only, twice changes nothing.
    void fbaShipments()
    {
        OrdersRig r;
        // 7 differs from the quantity of 1 in the FBA line for X, so an overwritten or summed row
        // would show at once.
        r.addItem(QStringLiteral("302-5"), QStringLiteral("X"), {{"QuantityPurchased", 7}});
        // The apostrophe in S'3 would end a string literal if the id were pasted into SQL text. S1
        // and S2 are two parcels of the same item, and the last line is too short.
        const QString first = fbaHeader()
                              + fbaLine(QStringLiteral("302-1"), QStringLiteral("S1"), QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("10.00"))
                              + fbaLine(QStringLiteral("302-1"), QStringLiteral("S2"), QStringLiteral("A"), QStringLiteral("2"), QStringLiteral("20,00"))
                              + fbaLine(QStringLiteral("302-2"), QStringLiteral("S'3"), QStringLiteral("N"), QStringLiteral("1"), QStringLiteral("5.00"), QString())
                              + fbaLine(QStringLiteral("302-5"), QStringLiteral("S5"), QStringLiteral("X"), QStringLiteral("1"), QStringLiteral("5.00"))
                              + QStringLiteral("302-6\tzu\tkurz\r\n");
        r.report(QStringLiteral("B1"), kFba, first, 1);
        r.reports.ReportsAuswerten();
        QVERIFY(r.evaluated(QStringLiteral("B1")));
        const QVariantMap a = r.item(QStringLiteral("A"));
        // 1 + 2 pieces and 10.00 + 20,00 in price. The prices are added as they stand, not
        // multiplied by the quantity: that would give 50.
        QCOMPARE(a.value("QuantityPurchased").toDouble(), 3.0);
        QCOMPARE(a.value("ItemPrice").toDouble(), 30.0);
        QCOMPARE(a.value("ItemTax").toDouble(), 1.5);
        QCOMPARE(a.value("Paketnummer").toString(), QStringLiteral("00340434161094042557"));
        QCOMPARE(a.value("OrderCurrency").toString(), QStringLiteral("EUR"));
        QCOMPARE(a.value("IsPrime").toInt(), 0);
        // One line for the item, although two parcels brought it.
        QCOMPARE(r.entries.count(QStringLiteral("Neue FullfillmentOrder 302-1")), 1);
        QVERIFY(r.item(QStringLiteral("N")).isEmpty()); // no buyer name
        // The log line appears although no row is made, so it cannot be taken as proof of a stored
        // order.
        QVERIFY(r.entries.contains(QStringLiteral("Neue FullfillmentOrder 302-2")));
        QCOMPARE(r.item(QStringLiteral("X")).value("QuantityPurchased").toDouble(), 7.0);
        // The doubled apostrophe is the SQL way to write one inside a literal; the stored id is
        // S'3.
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM apiAmazonTempFBA WHERE shipmentitemid='S''3'")), 1);
        QVERIFY(r.entries.contains(QStringLiteral("Report B1, Zeile 6, Order 302-6: Zeile hat nur 3 Felder, Zeile übergangen")));

        // A later parcel in a second report: recorded, the item's row unchanged; the same report again: nothing.
        r.report(QStringLiteral("B2"), kFba, fbaHeader() + fbaLine(QStringLiteral("302-1"), QStringLiteral("S9"), QStringLiteral("A"), QStringLiteral("4"), QStringLiteral("40.00")), 2);
        // The same text as B1 under a new report number, so only the recorded shipment ids can
        // tell that its parcels were already handled.
        r.report(QStringLiteral("B3"), kFba, first, 3);
        const int items = r.items();
        r.reports.ReportsAuswerten();
        QCOMPARE(r.items(), items);
        // Still 1 + 2: neither the 4 pieces of S9 nor the repeated S1 and S2 may be added to the
        // finished row.
        QCOMPARE(r.item(QStringLiteral("A")).value("QuantityPurchased").toDouble(), 3.0);
        // S1, S2, S'3 and S5 from the first report and S9 from the second. S5 is recorded although
        // its item was left alone, while the short line of 302-6 is not.
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM apiAmazonTempFBA")), 5);

        // The real US sample: buyer names are empty there, so lines are recorded and no row is made.
        OrdersRig us;
        us.report(QStringLiteral("US"), kFba, mwsText("eolabs-GET_AMAZON_FULFILLED_SHIPMENTS_DATA-US-4rows-anonymized.tsv"));
        us.reports.ReportsAuswerten();
        QVERIFY(us.evaluated(QStringLiteral("US")));
        QCOMPARE(us.count(QStringLiteral("SELECT count(*) FROM apiAmazonTempFBA")), 4);
        // Has to be read with the count of 4 above: zero rows alone would also be the result of a
        // report that was not read at all.
        QCOMPARE(us.items(), 0);
    }

};

// Runs the slots under a QCoreApplication, so an event loop is there but no display is needed. The
// moc include after it is required because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestOrders)
#include "tst_orders.moc"
