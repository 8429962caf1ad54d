// Feeds against the sandbox on an embedded Nerio database: shipping confirmations, the test inventory feed and
// the SubmitFeed quota (invoice uploads and their results: tst_invoices).
#include "FeedsRig.h"

// Drives the feeds through whole passes and checks what the sandbox received, what was stamped in
// the staging table and what was logged. Most tests build a FeedsRig of their own, add rows, call
// CreateFulfillmentFeed, testFeed, Rechnungsfeed or HoleFeedResults, and move the clock between
// passes, so no state passes from one test to the next. The log is part of the contract here: many
// checks count exact German log lines. The time zone is set once for the whole program before the
// first test.
class TestFeeds : public QObject
{
    Q_OBJECT
private slots:
    // One rule for a shipment waiting for its confirmation: the status line counts and lists exactly the rows the
    // confirmation selects, and the window's grid shows them, each condition failing once among them.
    void theStatusLineCountsWhatTheConfirmationSends()
    {
        // Works without the sandbox, since nothing is sent. The clock is handed to dm by address
        // and the database lies in dir, so both are declared before dm and outlive it.
        QTemporaryDir dir;
        ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 0))};
        TDM2 dm(dir.filePath(QStringLiteral("k.key")), &clock);
        EmbeddedDatabase::prepare(dm.nerio(), dir.path(), QStringLiteral("n.db"));
        const QDateTime now = clock.now();
        // A row that meets all the conditions; each entry of the list below changes one thing
        // about it.
        const QVariantMap ready{{"OrderStatus", "Unshipped"}, {"ReferenzLieferschein", "L1"}, {"BuyerEmail", "k@x.de"},
                                {"Paketdienst", "DHL"}, {"Lieferversand", now.addDays(-1)}, {"PurchaseDate", now.addDays(-2)}};
        // The three ok rows mark the borders: no purchase date at all is accepted, and so is a
        // ship date one hour ahead. "ahead" lies three days in the future, and "beforePurchase"
        // was shipped five days ago but bought two days ago.
        const QList<QPair<QString, QVariantMap>> rows{
            {"ok1", {}}, {"ok2", {{"PurchaseDate", QVariant()}}}, {"ok3", {{"Lieferversand", now.addSecs(3600)}}},
            {"shipped", {{"OrderStatus", "Shipped"}}}, {"cancelled", {{"OrderStatus", "Cancelled"}}},
            {"noNote", {{"ReferenzLieferschein", QVariant()}}}, {"noBuyer", {{"BuyerEmail", QVariant()}}},
            {"noCarrier", {{"Paketdienst", QVariant()}}}, {"sent", {{"ShipmentSended", now.addDays(-1)}}},
            {"noDate", {{"Lieferversand", QVariant()}}}, {"ahead", {{"Lieferversand", now.addDays(3)}}},
            {"beforePurchase", {{"Lieferversand", now.addDays(-5)}}}};
        for (const auto &[id, change] : rows) {
            QVariantMap v = ready;
            v.insert(QStringLiteral("ID"), id);
            v.insert(QStringLiteral("OrderID"), QString(QStringLiteral("302-") + id));
            v.insert(QStringLiteral("OrderItemID"), id);
            // The change goes in last so that it overwrites the ready value; QVariant() makes the
            // column NULL.
            for (auto it = change.begin(); it != change.end(); ++it)
                v.insert(it.key(), it.value());
            dm.appendRow(QStringLiteral("ImportAmazon"), v);
        }
        // First of three independent readings of the same rule: the selection for the feed, the
        // status line and the grid's query. Change one of them and the others must follow.
        FeedTable table(dm);
        QStringList sent;
        for (const QSqlRecord &r : table.unshippedShipments())
            sent << r.value(QStringLiteral("OrderItemID")).toString();
        // All three lists are sorted before comparing, because the rule is about which rows are
        // chosen and not about their order.
        sent.sort();
        QCOMPARE(sent, (QStringList{"ok1", "ok2", "ok3"}));
        // Gets the same now as the rows were built from, so the date conditions are judged at one
        // moment.
        const StatusSummary summary = StatusLine::read(dm, dir.filePath(QStringLiteral("none.txt")), now);
        QCOMPARE(summary.waitingShipments, sent.size());
        QStringList listed;
        for (const QSqlRecord &r : StatusLine::rows(dm, StatusSummary::WaitingShipments, summary, now))
            listed << r.value(QStringLiteral("OrderItemID")).toString();
        listed.sort();
        QCOMPARE(listed, sent);
        // The grid has its own query, known by name, so its conditions are kept apart from those
        // of FeedTable and can drift from them unnoticed but for this check.
        Dataset &grid = dm.dataset(QStringLiteral("queryUnshippedOrders"));
        grid.open();
        QStringList shown;
        while (grid.next())
            shown << grid.value(QStringLiteral("OrderItemID")).toString();
        grid.close();
        shown.sort();
        QCOMPARE(shown, sent);
    }

    // Qt Test calls this once before all test functions, wherever it stands in the class. The
    // expected offsets +01:00 and +02:00 hold for German time alone, and tzset() makes the C
    // library take over the changed variable.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    // ---- shipping confirmation ----

    // Confirmations share the feed quota with the invoices: whatever waits goes in one feed, up to a hundred, the
    // longest shipped first.
    void waitingShipmentsGoInAsFewFeedsAsPossible()
    {
        // 105 is just over the limit of a hundred and so needs two passes, 100 and then 5; the
        // other two cases fit in one.
        const struct
        {
            int waiting;
            QList<int> feeds; // shipments per pass
        } cases[] = {{1, {1}}, {12, {12}}, {105, {100, 5}}};
        for (const auto &c : cases) {
            FeedsRig r;
            for (int i = 1; i <= c.waiting; ++i) {
                // Padded to three digits, "001" to "105", so that text order and counting order
                // agree.
                const QString id = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
                r.item(id);
                // the first five shipped last: they are the ones a full feed leaves for the next pass
                r.shipped(QStringLiteral("A") + id, QStringLiteral("L") + id,
                          QDateTime(QDate(2024, 5, 4), QTime(i <= 5 && c.waiting > 100 ? 18 : 16, 0)), QStringLiteral("DHL"),
                          QStringLiteral("00340434"));
            }
            for (int sent : c.feeds) {
                // Emptied before each pass so that the count found in the log can come from this
                // pass alone.
                r.entries.clear();
                r.feeds.CreateFulfillmentFeed();
                QVERIFY2(r.entries.contains(QStringLiteral("Zu sendende Shipments: %1").arg(sent)), qPrintable(r.entries.join(u'\n')));
                r.advance(60);
            }
            r.entries.clear();
            // Taken after the last feed has gone out, so the comparison covers the idle pass and
            // nothing before it.
            const qint64 before = r.changes();
            r.feeds.CreateFulfillmentFeed();
            QCOMPARE(r.entries, QStringList{QStringLiteral("Zu sendende Shipments: 0")});
            QCOMPARE(r.changes(), before); // nothing changed in the suite: no row written
            QCOMPARE(r.shipments().size(), c.feeds.size());
            for (const Received &f : r.shipments())
                QVERIFY2(f.problems.isEmpty(), f.body.left(400).constData());
            // Counted twice: with duplicates the number must match the waiting rows, and after
            // removing them it must still match. Together this shows that each item went out
            // exactly once.
            QStringList items = r.confirmedItems();
            QCOMPARE(items.size(), c.waiting);
            if (c.feeds.size() > 1) // the later shipments came last
                QCOMPARE(items.mid(100), (QStringList{"001", "002", "003", "004", "005"}));
            items.removeDuplicates();
            QCOMPARE(items.size(), c.waiting);
            QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NULL")), 0);
            QVERIFY(r.shown.contains(QStringLiteral("<AmazonEnvelope")));
        }
    }

    void onlyWaitingRowsAreSent()
    {
        FeedsRig r;
        r.waitingItem(QStringLiteral("ok"));
        r.waitingItem(QStringLiteral("shipped"), {{"OrderStatus", "Shipped"}});
        r.waitingItem(QStringLiteral("cancelled"), {{"OrderStatus", "Cancelled"}});
        r.waitingItem(QStringLiteral("nostatus"), {{"OrderStatus", QVariant()}});
        r.waitingItem(QStringLiteral("nomail"), {{"BuyerEmail", QVariant()}});
        // Added with item() instead of waitingItem() because its order row follows by hand, with
        // no delivery note in it.
        r.item(QStringLiteral("unlinked"));
        r.exec(QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES ('Aunlinked', NULL)"));
        r.waitingItem(QStringLiteral("noparcel"));
        r.exec(QStringLiteral("UPDATE Lieferschein SET Paketnummer=NULL WHERE Nummerkomplett='Lnoparcel'"));
        r.waitingItem(QStringLiteral("nodate"));
        r.exec(QStringLiteral("UPDATE Lieferschein SET Versanddatum=NULL WHERE Nummerkomplett='Lnodate'"));
        // Already confirmed at 17:00 on 4 May; the stamp alone keeps it out of the feed, as
        // everything else about it is ready.
        r.waitingItem(QStringLiteral("done"), {{"ShipmentSended", QDateTime(QDate(2024, 5, 4), QTime(17, 0))}});
        // Two rows are left, both shipped at the same time. The expected order puts "noparcel"
        // before "ok" although "ok" was added first, so equal dates do not fall back to the order
        // of insertion.
        r.feeds.CreateFulfillmentFeed();
        // a delivery note without parcel number is a letter: confirmed without tracking; one without ship date waits
        QCOMPARE(r.confirmedItems(), (QStringList{QStringLiteral("noparcel"), QStringLiteral("ok")}));
        QVERIFY(r.entries.contains(QStringLiteral("Zu sendende Shipments: 2")));
        QCOMPARE(r.column(QStringLiteral("unlinked"), QStringLiteral("ReferenzLieferschein")), QVariant());
        // The confirmed row follows its delivery note, and is not sent again.
        QCOMPARE(r.column(QStringLiteral("done"), QStringLiteral("Paketnummer")).toString(), QStringLiteral("00340434"));
        // Changes the suite's parcel number after the confirmation. The next pass must copy it
        // into the staging row but leave the stamp alone.
        r.exec(QStringLiteral("UPDATE Lieferschein SET Paketnummer='NEU-1' WHERE Nummerkomplett='Ldone'"));
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.column(QStringLiteral("done"), QStringLiteral("Paketnummer")).toString(), QStringLiteral("NEU-1"));
        // The first 16 characters reach to the minute, which leaves out seconds and any fraction.
        QCOMPARE(r.column(QStringLiteral("done"), QStringLiteral("ShipmentSended")).toString().left(16), QStringLiteral("2024-05-04 17:00"));
        // The list covers all feeds received so far, so finding it unchanged proves that the
        // second pass confirmed nothing.
        QCOMPARE(r.confirmedItems(), (QStringList{QStringLiteral("noparcel"), QStringLiteral("ok")}));
    }

    void valuesArriveAsTheSuiteHasThem_data()
    {
        // carrier and parcels are what the suite holds, tracking is what the feed must carry, and
        // logged tells whether a line about removed characters is due. An empty tracking means
        // that the element must be missing.
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<QString>("parcels");
        QTest::addColumn<QString>("tracking");
        QTest::addColumn<bool>("logged");
        QTest::newRow("markup characters") << QStringLiteral("A&B <Paket> \"eins\" 'zwei'") << QStringLiteral("1Z<&>") << QStringLiteral("1Z<&>") << false;
        QTest::newRow("umlauts") << QStringLiteral("Deutsche Post Brief Grüße") << QStringLiteral("Ä1") << QStringLiteral("Ä1") << false;
        // The first line is used, with its blanks trimmed, and the second parcel is left out.
        // Trimming blanks is not worth a log line.
        QTest::newRow("two lines, spaces") << QStringLiteral("DHL") << QStringLiteral("  JJD001 \r\nJJD002") << QStringLiteral("JJD001") << false;
        // The literal is split in two because a hex escape takes in all hex digits that follow:
        // written in one piece, "0434" would become part of the character number. The separator is
        // dropped from the middle of the number, and this time it is logged.
        QTest::newRow("group separator of a scanner") << QStringLiteral("DPD") << QStringLiteral("0034\x1D" "0434") << QStringLiteral("00340434") << true;
        // a letter without tracking: confirmed with carrier and date, without ShipperTrackingNumber
        QTest::newRow("letter, dash") << QStringLiteral("Deutsche Post") << QStringLiteral("-") << QString() << false;
        QTest::newRow("letter, empty") << QStringLiteral("Deutsche Post") << QString(QLatin1String("")) << QString() << false;
        QTest::newRow("letter, blanks and line ends") << QStringLiteral("Deutsche Post") << QStringLiteral(" \r\n ") << QString() << false;
        // A line with just a dash counts as no number, so the search goes on to the next line.
        QTest::newRow("dash, then a number") << QStringLiteral("DHL") << QStringLiteral("-\nJJD7") << QStringLiteral("JJD7") << false;
    }
    void valuesArriveAsTheSuiteHasThem()
    {
        QFETCH(QString, carrier);
        QFETCH(QString, parcels);
        QFETCH(QString, tracking);
        QFETCH(bool, logged);
        FeedsRig r;
        r.item(QStringLiteral("1"));
        r.shipped(QStringLiteral("A1"), QStringLiteral("L1"), QDateTime(QDate(2024, 5, 4), QTime(0, 0)), carrier, parcels);
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.shipments().size(), 1);
        const Received f = r.shipments().at(0);
        QVERIFY2(f.problems.isEmpty(), f.body.constData());
        // The checksum is that of the bytes that arrived, in Base64. Any change to the body after
        // the checksum was made would show here.
        QCOMPARE(f.md5, QString::fromLatin1(QCryptographicHash::hash(f.body, QCryptographicHash::Md5).toBase64()));
        // No byte order mark ahead of the XML, and line breaks are LF alone.
        QVERIFY(!f.body.startsWith("\xEF\xBB\xBF"));
        QVERIFY(!f.body.contains('\r'));
        QDomDocument d;
        QVERIFY(d.setContent(f.body));
        // Parsing undoes the escaping, so the text can be compared directly with what the suite
        // holds, "A&B <Paket>" included.
        QCOMPARE(d.elementsByTagName(QStringLiteral("CarrierName")).at(0).toElement().text(), carrier);
        const QDomNodeList trackingElements = d.elementsByTagName(QStringLiteral("ShipperTrackingNumber"));
        QCOMPARE(trackingElements.size(), tracking.isEmpty() ? 0 : 1);
        // Also holds when there is no such element: at(0) then gives a null node, whose text is
        // empty like the expected value.
        QCOMPARE(trackingElements.at(0).toElement().text(), tracking);
        QCOMPARE(d.elementsByTagName(QStringLiteral("FulfillmentDate")).size(), 1);
        // Checks both ways: a missing line fails where one is due, and an unexpected line fails
        // where none is.
        QCOMPARE(!r.entries.filter(QStringLiteral("unzulässige Zeichen aus Paketnummer entfernt: 302-1")).isEmpty(), logged);
        QVERIFY(!r.column(QStringLiteral("1"), QStringLiteral("ShipmentSended")).isNull());
    }

    // A carrier name longer than the staging column is cut to it: that copy, and every other row's, goes on.
    void aLongCarrierNameIsCutToItsColumn()
    {
        FeedsRig r;
        r.item(QStringLiteral("1"));
        r.item(QStringLiteral("2"));
        r.shipped(QStringLiteral("A1"), QStringLiteral("L1"), QDateTime(QDate(2024, 5, 4), QTime(0, 0)),
                  QStringLiteral("Deutsche Post Warenpost International"), QStringLiteral("RR123DE"));
        r.shipped(QStringLiteral("A2"), QStringLiteral("L2"), QDateTime(QDate(2024, 5, 4), QTime(0, 0)), QStringLiteral("DHL"),
                  QStringLiteral("0034"));
        r.feeds.CreateFulfillmentFeed();
        // The column takes 30 characters and the carrier's name has 37, so "International" keeps
        // just its first six letters.
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("Paketdienst")).toString(), QStringLiteral("Deutsche Post Warenpost Intern"));
        QCOMPARE(r.column(QStringLiteral("2"), QStringLiteral("Paketdienst")).toString(), QStringLiteral("DHL"));
        QCOMPARE(r.confirmedItems(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        // the next pass finds nothing changed: the cut value is the one the copy compares with
        const qint64 before = r.changes();
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.changes(), before);
    }

    // A ship date more than a day ahead or before the purchase day is held back with one line per waiting
    // stretch; the shipments behind it go on, and a corrected date is confirmed.
    void implausibleShipDatesWait()
    {
        FeedsRig r;
        const QDateTime now = r.clock.now();
        // Three days ago at 14:00. The hour matters for "sameday": shipped at 00:00 it is earlier
        // than the purchase, yet accepted, because the comparison is by day.
        const QDateTime purchased(now.date().addDays(-3), QTime(14, 0));
        const struct
        {
            const char *id;
            QDateTime shipped;
            bool sent;
        } cases[] = {{"future", QDateTime(QDate(2099, 1, 1), QTime(0, 0)), false},
                     {"zero", QDateTime(QDate(1899, 12, 30), QTime(0, 0)), false},
                     {"daybefore", QDateTime(purchased.date().addDays(-1), QTime(23, 0)), false},
                     {"sameday", QDateTime(purchased.date(), QTime(0, 0)), true}, // an earlier hour of the purchase day
                     {"tomorrow", now.addSecs(20 * 3600), true}};
        // "daybefore" misses the purchase day by one hour, while "tomorrow" is 20 hours ahead and
        // so still within the day allowed.
        for (const auto &c : cases) {
            const QString id = QString::fromLatin1(c.id);
            r.item(id, {{"PurchaseDate", purchased}});
            r.shipped(QStringLiteral("A") + id, QStringLiteral("L") + id, c.shipped, QStringLiteral("DHL"), QStringLiteral("1"));
        }
        r.feeds.CreateFulfillmentFeed();
        // The expected order is that of the table, "sameday" then "tomorrow", which is also the
        // order of their ship dates.
        QStringList sent;
        for (const auto &c : cases)
            if (c.sent)
                sent << QString::fromLatin1(c.id);
        QCOMPARE(r.confirmedItems(), sent);
        // One line each for "future", "zero" and "daybefore". The log is not cleared in this test,
        // so the same number after the second pass means that no line was added.
        QCOMPARE(r.entries.filter(QStringLiteral("Versanddatum unplausibel")).size(), 3);
        QVERIFY(r.entries.contains(
            QStringLiteral("Versanddatum unplausibel, Versandbestätigung wartet: Bestellung 302-future, Versanddatum 01.01.2099")));
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.entries.filter(QStringLiteral("Versanddatum unplausibel")).size(), 3); // once per stretch
        // Corrects the date in the suite, not in the staging row; the next pass has to pick it up
        // from there.
        r.exec(QStringLiteral("UPDATE Lieferschein SET Versanddatum=? WHERE Nummerkomplett='Lfuture'"),
               {SqlDialect::dateTimeText(now.addDays(-1))});
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        // Appends "future" to the expected list: it went out in a later feed and therefore comes
        // last.
        QCOMPARE(r.confirmedItems(), sent << QStringLiteral("future"));
        for (const Received &f : r.shipments())
            QVERIFY2(f.problems.isEmpty(), f.body.constData());
    }

    // The offset follows the ship date's season, built in winter or in summer; the time is the build time.
    void fulfillmentDateInEverySeason_data()
    {
        QTest::addColumn<QDate>("shipDate");
        QTest::addColumn<QDateTime>("builtAt");
        QTest::addColumn<QString>("expected");
        // Expected is the day of the ship date, the time of the build and the offset of the ship
        // date.
        QTest::newRow("January, built in winter") << QDate(2025, 1, 5) << QDateTime(QDate(2025, 1, 6), QTime(14, 7, 9))
                                                   << QStringLiteral("2025-01-05T14:07:09+01:00");
        // The case that tells the two offsets apart: built in July, when +02:00 is in force, a
        // shipment of 5 January must still carry +01:00.
        QTest::newRow("January, built in summer") << QDate(2025, 1, 5) << QDateTime(QDate(2025, 7, 6), QTime(14, 7, 9))
                                                   << QStringLiteral("2025-01-05T14:07:09+01:00");
        QTest::newRow("July, built in winter") << QDate(2025, 7, 5) << QDateTime(QDate(2025, 12, 6), QTime(8, 0, 1))
                                                << QStringLiteral("2025-07-05T08:00:01+02:00");
        QTest::newRow("July, built in summer") << QDate(2025, 7, 5) << QDateTime(QDate(2025, 7, 6), QTime(8, 0, 1))
                                                << QStringLiteral("2025-07-05T08:00:01+02:00");
    }
    void fulfillmentDateInEverySeason()
    {
        QFETCH(QDate, shipDate);
        QFETCH(QDateTime, builtAt);
        QFETCH(QString, expected);
        FeedsRig r;
        // The clock is set first, then syncTime() is called, and both come before item(), which
        // dates its row from the clock.
        r.clock.setNow(builtAt);
        r.syncTime();
        r.item(QStringLiteral("1"));
        // The suite's time 23:59 must not turn up in the feed; the expected texts carry the build
        // time instead.
        r.shipped(QStringLiteral("A1"), QStringLiteral("L1"), QDateTime(shipDate, QTime(23, 59)), QStringLiteral("DHL"), QStringLiteral("1"));
        r.feeds.CreateFulfillmentFeed();
        QDomDocument d;
        // value(0) gives an empty record if no feed arrived, so the test fails at the parse
        // instead of reading past the end of the list.
        QVERIFY(d.setContent(r.shipments().value(0).body));
        QCOMPARE(d.elementsByTagName(QStringLiteral("FulfillmentDate")).at(0).toElement().text(), expected);
    }

    // A refused or unconfirmed submission stamps nothing; a later pass sends the rows.
    void refusedSubmissionsStampNothing_data()
    {
        // A status of 0 selects the answer that is not XML; code is then not used.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("logged");
        // The other two rows matter more than this one: a status of 200 alone does not prove that
        // the feed was accepted, the submission number does.
        QTest::newRow("503") << 503 << QStringLiteral("ServiceUnavailable") << QStringLiteral("Protocol Exception:");
        QTest::newRow("200 without FeedSubmissionId") << 200 << QStringLiteral("Proxy")
                                                      << QStringLiteral("Antwort ohne FeedSubmissionId: der Feed gilt nicht als angenommen");
        QTest::newRow("200, no XML") << 0 << QString() << QStringLiteral("Antwort ohne FeedSubmissionId: der Feed gilt nicht als angenommen");
    }
    void refusedSubmissionsStampNothing()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, logged);
        FeedsRig r;
        r.waitingItem(QStringLiteral("1"));
        r.waitingItem(QStringLiteral("2"));
        // Each branch spoils a single answer, so the second pass meets the sandbox in its normal
        // state.
        if (status)
            r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, status, code);
        else
            r.sandbox->nonXmlNext(QStringLiteral("SubmitFeed"), 1);
        r.feeds.CreateFulfillmentFeed();
        QVERIFY2(r.entries.filter(logged).size() == 1, qPrintable(r.entries.join('\n')));
        QVERIFY(r.entries.filter(QStringLiteral("FulfillmentFeed gesendet")).isEmpty());
        // Neither row may be stamped, since a stamped row would not be selected again and its
        // confirmation would be lost.
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")), 0);
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")), 2);
        // Counted over both passes: the refused one must not have reported success.
        QCOMPARE(r.entries.filter(QStringLiteral("FulfillmentFeed gesendet")).size(), 1);
    }

    // The N-th database access of a pass fails; after clean passes every item is confirmed exactly once.
    void everyDatabaseFaultIsRecovered()
    {
        // The harness takes the test as four functions. makeRig builds a fresh rig with five
        // waiting shipments for a run, work is the pass that a fault hits, recover runs passes
        // without faults, and snapshot reduces the outcome to a list that can be compared.
        const DatabaseFaultResult faults = forEachDatabaseFault<FeedsRig>({
            .makeRig =
                [] {
                    auto r = std::make_unique<FeedsRig>();
                    for (const char *id : {"1", "2", "3", "4", "5"})
                        r->waitingItem(QLatin1String(id));
                    return r;
                },
            .work = [](FeedsRig &r) { r.feeds.CreateFulfillmentFeed(); },
            .recover =
                [](FeedsRig &r) {
                    // Three passes a minute apart give a row left over by the fault several
                    // chances to be sent.
                    for (int pass = 0; pass < 3; ++pass) {
                        r.advance(60);
                        r.feeds.CreateFulfillmentFeed();
                    }
                },
            .snapshot =
                [](FeedsRig &r) {
                    // Sorted, because a fault can change which feed an item goes in, but not freed
                    // of duplicates, so an item sent twice would show.
                    QStringList items = r.confirmedItems();
                    std::sort(items.begin(), items.end());
                    return items << QString::number(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")));
                },
        });
        // The five items, then the number of stamped rows as the last entry; hence "5" twice.
        QCOMPARE(faults.clean, (QStringList{"1", "2", "3", "4", "5", "5"}));
        const int injected = faults.injected;
        qInfo("shipping confirmation: %d database faults injected, all recovered", injected);
        // Guards against a harness that injects little or nothing, in which case the comparison
        // above would prove nothing.
        QVERIFY(injected >= 4);
    }

    // ---- inventory feed ----

    void testFeedLogsAndFiles()
    {
        FeedsRig r;
        // Needs no rows: the test feed has fixed contents, which the checks below spell out.
        QCOMPARE(r.feeds.testFeed(), Feeds::TestFeedResult::Sent);
        const Received f = r.received().value(0);
        QCOMPARE(f.type, QStringLiteral("_POST_INVENTORY_AVAILABILITY_DATA_"));
        QDomDocument d;
        QVERIFY(d.setContent(f.body));
        QCOMPARE(d.elementsByTagName(QStringLiteral("SKU")).at(0).toElement().text(), QStringLiteral("100523"));
        QCOMPARE(d.elementsByTagName(QStringLiteral("Quantity")).at(0).toElement().text(), QStringLiteral("32"));
        QCOMPARE(d.elementsByTagName(QStringLiteral("FulfillmentLatency")).at(0).toElement().text(), QStringLiteral("1"));
        const QByteArray md5 = QCryptographicHash::hash(f.body, QCryptographicHash::Md5);
        // The hex checksum is the anchor in the log. The next five lines are checked by their
        // distance from it, so a log line added in between breaks this test.
        const qsizetype hex = r.entries.indexOf(QString::fromLatin1(md5.toHex()));
        QVERIFY(hex >= 0);
        QCOMPARE(r.entries.value(hex + 1), QString::fromLatin1(md5.toBase64()));
        QVERIFY(r.entries.value(hex + 2).startsWith(QStringLiteral("POST\n")));
        QCOMPARE(r.entries.value(hex + 3), QStringLiteral("sende feed:"));
        // The answer is logged too, with the number under which the sandbox filed the feed.
        QVERIFY(r.entries.value(hex + 4).contains(QStringLiteral("<FeedSubmissionId>") + f.id));
        QCOMPARE(r.entries.value(hex + 5), QStringLiteral("Feed gesendet"));
        // After success the .enc file is there and the plain .xml is gone; after a refusal the
        // .xml stays, as the next test checks.
        QVERIFY(QFile::exists(r.temp + QStringLiteral("Bestandsfeed_xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("Bestandsfeed.xml")));
        for (const QString &line : r.entries)
            QVERIFY(!line.contains(QStringLiteral("geheim")));
    }

    void testFeedRefusedOrWithoutCredentials()
    {
        {
            FeedsRig r;
            // A 400 is a refusal of this request and not a throttling answer, and testFeed()
            // reports it as Failed.
            r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, 400, QStringLiteral("InvalidParameterValue"));
            QCOMPARE(r.feeds.testFeed(), Feeds::TestFeedResult::Failed);
            QVERIFY(QFile::exists(r.temp + QStringLiteral("Bestandsfeed.xml")));
            QVERIFY(!r.entries.contains(QStringLiteral("Feed gesendet")));
        }
        {
            // A rig of its own, so neither files nor log of the refused feed can reach the checks
            // below.
            FeedsRig r;
            r.exec(QStringLiteral("UPDATE apiAmazonSettings SET accessKeyID=NULL"));
            // Whatever was logged while setting up goes away, so the last check of this block
            // speaks for testFeed() alone.
            r.entries.clear();
            QCOMPARE(r.feeds.testFeed(), Feeds::TestFeedResult::NoCredentials);
            // Without credentials the work stops early: no file written, nothing sent and nothing
            // logged. The caller learns of it from the return value.
            QVERIFY(!QFile::exists(r.temp + QStringLiteral("Bestandsfeed.xml")));
            QVERIFY(r.received().isEmpty());
            QVERIFY(r.entries.isEmpty());
        }
    }

    // A feed file with CR LF and a trailing empty line: LF only, no trailing break, the checksum of that.
    void feedFileLineBreaks()
    {
        FeedsRig r;
        const QString file = r.temp + QStringLiteral("eigen.xml");
        // Starts with a byte order mark and holds an umlaut as its two UTF-8 bytes.
        writeTestFile(file, "\xEF\xBB\xBF<a>\r\n<b>\xC3\xBC</b>\r\n</a>\r\n\r\n");
        QVERIFY(r.feeds.SendInventoryFeed(file));
        const Received f = r.received().value(0);
        // The byte order mark is gone as well, while the two bytes of the umlaut pass unchanged.
        QCOMPARE(f.body, QByteArray("<a>\n<b>\xC3\xBC</b>\n</a>"));
        QCOMPARE(f.md5, QString::fromLatin1(QCryptographicHash::hash(f.body, QCryptographicHash::Md5).toBase64()));
    }

    // ---- quota ----

    // A throttled answer ends the pass: no further request in it.
    void throttledEndsThePass()
    {
        // Three invoices are ready, so a pass that went on after the first answer would show as a
        // second or third request.
        FeedsRig r;
        for (int i = 1; i <= 3; ++i) {
            r.item(QString::number(i), {{"ReferenzRechnung", QStringLiteral("R%1").arg(i)}});
            r.pdf(QStringLiteral("R%1").arg(i));
        }
        // Spoils one answer only; a further request in this pass would get through and be counted
        // below.
        r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, 503, QStringLiteral("RequestThrottled"));
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.requests(QStringLiteral("SubmitFeed")), 1);
        // The invoice that met the throttling is not stamped either, so a later pass can take it
        // up again.
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungGesendet IS NOT NULL")), 0);
    }

    // An unreadable PDF at the head of the list costs no SubmitFeed token: with the service's quota on, the
    // 18 invoices behind it are all uploaded at one a pass, none throttled.
    void anInvoiceThatWaitsCostsNoToken()
    {
        FeedsRig r;
        r.sandbox->setThrottling(true);
        // Created two days back, while "head" keeps the default of one day. That makes "head" the
        // newest row and the first to be tried.
        r.invoiceItems(18, {{"ErstelltDatum", r.clock.now().addDays(-2)}});
        r.item(QStringLiteral("head"), {{"OrderID", "302-0"}, {"ReferenzRechnung", "R0"}});
        // A directory with the name of the PDF: it exists, but cannot be opened and read as a
        // file.
        QDir().mkpath(r.invoices + QStringLiteral("R0.pdf")); // newest, and never readable
        // 20 passes for 18 invoices at one a pass leave two to spare.
        for (int tick = 0; tick < 20; ++tick) {
            r.feeds.Rechnungsfeed();
            r.advance(60);
        }
        QCOMPARE(r.invoiceUploads().size(), 18);
        // As many requests as uploads, so the unreadable invoice did not cause one.
        QCOMPARE(r.requests(QStringLiteral("SubmitFeed")), 18);
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
        // The row is met again in later passes, but the log line is written once.
        QCOMPARE(r.entries.filter(QStringLiteral("PDF nicht lesbar: ")).size(), 1);
    }

    // A result Amazon refuses every time (400) is asked again at the next pass, then after 1 h, 6 h and 24 h,
    // one line per step; the 18 results behind it are all stored.
    void aRefusedResultIsAskedLessOften()
    {
        FeedsRig r;
        r.sandbox->setThrottling(true);
        r.invoiceItems(18);
        // Each pass uploads one invoice, so 18 passes are needed before any result can be asked
        // for.
        for (int i = 1; i <= 18; ++i) {
            r.feeds.Rechnungsfeed();
            r.advance(150); // the upload quota's refill
        }
        QCOMPARE(r.invoiceUploads().size(), 18);
        // Written straight into the table with a number the sandbox never gave out, so each
        // question for it is refused. Sent two days ago, it is older than the 18 real uploads.
        r.item(QStringLiteral("refused"), {{"ReferenzRechnung", "R99"}, {"RechnungFeedID", "999999"},
                                           {"RechnungGesendet", r.clock.now().addDays(-2)}});
        // Now even the last upload is more than an hour old.
        r.advance(3700);
        // Counts the requests that name this submission, over the whole life of the rig; the later
        // numbers therefore include the earlier ones.
        const auto asked = [&r] {
            int n = 0;
            for (const QString &a : r.actions())
                n += a.startsWith(QLatin1String("GetFeedSubmissionResult ")) && a.contains(QLatin1String("999999")) ? 1 : 0;
            return n;
        };
        // 25 passes a minute apart stay well under an hour, so the refused result comes up in the
        // first two and then rests while the others are fetched.
        for (int tick = 0; tick < 25; ++tick) {
            r.feeds.HoleFeedResults();
            r.advance(60);
        }
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedResult IS NOT NULL")), 18);
        QCOMPARE(asked(), 2); // this pass and the next, then an hour's wait
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
        QVERIFY(r.entries.contains(QStringLiteral("Feed-Ergebnis 999999 von Amazon abgelehnt: nächster Versuch beim nächsten Durchlauf")));
        QVERIFY(r.entries.contains(QStringLiteral("Feed-Ergebnis 999999 von Amazon abgelehnt: nächster Versuch in 1 Stunde")));
        // Each step waits as long as the last log line announced and then asks once more: two
        // questions so far and four here make six.
        for (const int hours : {1, 6, 24, 24}) {
            r.advance(hours * 3600);
            r.feeds.HoleFeedResults();
        }
        QCOMPARE(asked(), 6);
        // Two waits of 24 hours have passed and a third has begun, but the line is written when
        // the step is reached and not repeated while it stays the same.
        QCOMPARE(r.entries.filter(QStringLiteral("Feed-Ergebnis 999999 von Amazon abgelehnt: nächster Versuch in 24 Stunden")).size(), 1);
    }

    // Forty invoices and shipments waiting, the service throttling: two simulated hours of ticks upload
    // every invoice once and never meet a throttled answer.
    void quotaKeepsTheServiceFriendly()
    {
        FeedsRig r;
        r.sandbox->setThrottling(true);
        r.invoiceItems(40);
        // Named "S1" to "S30" so that they do not collide with the invoice items "1" to "40".
        for (int i = 1; i <= 30; ++i)
            r.waitingItem(QStringLiteral("S%1").arg(i));
        // 120 passes of one minute. The confirmations come before the invoices in each pass and so
        // get at the shared SubmitFeed quota first; invoice numbers are fetched before the
        // invoices are sent.
        for (int tick = 0; tick < 120; ++tick) {
            r.feeds.HoleFeedResults();
            r.feeds.CreateFulfillmentFeed();
            r.feeds.Rechnungsnummernholen();
            r.feeds.Rechnungsfeed();
            r.advance(60);
        }
        // Together with the quota line checked below, this shows that the program held back by
        // itself before the service had to refuse.
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
        QCOMPARE(r.invoiceUploads().size(), 40);
        // 40 different submission numbers: each invoice kept its own, none was uploaded twice
        // under one row or lost its number.
        QCOMPARE(r.count(QStringLiteral("SELECT count(DISTINCT RechnungFeedID) FROM ImportAmazon WHERE RechnungFeedID IS NOT NULL")), 40);
        QCOMPARE(r.confirmedItems().size(), 30);
        QVERIFY(r.entries.contains(QStringLiteral("SubmitFeed-Kontingent aufgebraucht: Feeds warten auf einen späteren Durchlauf")));
        // Asks for some results, not for all: invoices uploaded late in the two hours may still be
        // waiting for theirs.
        QVERIFY(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedResult IS NOT NULL")) > 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestFeeds)
#include "tst_feeds.moc"
