// Feeds against the sandbox on an embedded Nerio database: shipping confirmations, invoice uploads, their
// processing results, the test inventory feed and the SubmitFeed quota.
#include "TestSupport.h"
#include "SandboxRig.h"
#include "storage/TDatabaseChecker.h"
#include "storage/TableDefinitions.h"

#include "feeds/FeedDocuments.h"
#include "feeds/FeedTable.h"
#include "feeds/Feeds.h"
#include "program/StatusLine.h"
#include "storage/Dataset.h"
#include "storage/EmbeddedDatabase.h"
#include "formats/AmazonDates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace {
struct Received
{
    QString id, type, options, md5;
    QByteArray body;
    QJsonArray problems;
};

class FeedsRig : public SandboxRig
{
public:
    QString invoices = dir.path() + QStringLiteral("/BelegePDF/R/");
    QString shown;

    explicit FeedsRig(const QMap<QString, QByteArray> &extra = {}) : SandboxRig({}, {}, extra)
    {
        QDir().mkpath(invoices);
        feeds.setInvoiceFolder([this] { return invoices; });
        feeds.setFeedShown([this](const QString &t) { shown = t; });
    }

    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(dm.nerio().database());
        QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text()));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text() + sql));
    }
    int count(const QString &sql) { return scalar(sql).toInt(); }
    qint64 changes() { return scalar(QStringLiteral("SELECT total_changes()")).toLongLong(); }

    // One order item; the values given replace the defaults of a row waiting for confirmation.
    void item(const QString &orderItemId, const QVariantMap &values = {})
    {
        QVariantMap v;
        v[QStringLiteral("ID")] = QUuid::createUuid().toString();
        v[QStringLiteral("OrderID")] = QString(QStringLiteral("302-") + orderItemId);
        v[QStringLiteral("OrderItemID")] = orderItemId;
        v[QStringLiteral("OrderStatus")] = QStringLiteral("Unshipped");
        v[QStringLiteral("BuyerEmail")] = QStringLiteral("k@marketplace.amazon.de");
        v[QStringLiteral("ErstelltDatum")] = clock.now().addDays(-1);
        v[QStringLiteral("ReferenzAuftrag")] = QString(QStringLiteral("A") + orderItemId);
        for (auto it = values.begin(); it != values.end(); ++it)
            v.insert(it.key(), it.value());
        dm.appendRow(QStringLiteral("ImportAmazon"), v);
    }
    // The suite's order with a shipped delivery note.
    void shipped(const QString &order, const QString &note, const QDateTime &date, const QString &carrier, const QString &parcels)
    {
        exec(QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES (?, ?)"), {order, note});
        exec(QStringLiteral("INSERT INTO Lieferschein (Nummerkomplett, Versanddatum, Paketdienst, Paketnummer) VALUES (?, ?, ?, ?)"),
             {note, SqlDialect::dateTimeText(date), carrier, parcels});
    }
    // A waiting item with its shipped order: "A<id>" / "L<id>".
    void waitingItem(const QString &id, const QVariantMap &values = {}, const QString &parcels = QStringLiteral("00340434"))
    {
        item(id, values);
        shipped(QStringLiteral("A") + id, QStringLiteral("L") + id, QDateTime(QDate(2024, 5, 4), QTime(16, 0)),
                QStringLiteral("DHL"), parcels);
    }
    // An invoice the suite wrote a while ago (a file written just now must keep its size for one pass).
    void pdf(const QString &fileBase, const QByteArray &bytes = "%PDF-1.4\n%%EOF\n", bool settled = true)
    {
        const QString name = invoices + fileBase + ".pdf";
        writeTestFile(name, bytes);
        if (settled) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120), QFileDevice::FileModificationTime));
        }
    }

    // n invoiced items, order "302-<i>" with invoice "R<i>" and its PDF, for i = 1..n.
    void invoiceItems(int n, const QVariantMap &values = {})
    {
        for (int i = 1; i <= n; ++i) {
            const QString k = QString::number(i);
            QVariantMap v{{"OrderID", QString(QStringLiteral("302-") + k)}, {"ReferenzRechnung", QString(QStringLiteral("R") + k)}};
            for (auto it = values.begin(); it != values.end(); ++it)
                v.insert(it.key(), it.value());
            item(k, v);
            pdf(QStringLiteral("R") + k);
        }
    }

    QList<Received> received(const QString &type = {})
    {
        QList<Received> out;
        QDir d(dir.path() + QStringLiteral("/received/feeds"));
        QStringList names = d.entryList({QStringLiteral("*.json")});
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.split('.')[0].toLongLong() < b.split('.')[0].toLongLong(); });
        for (const QString &n : names) {
            QFile f(d.filePath(n));
            f.open(QIODevice::ReadOnly);
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            Received r{o.value("FeedSubmissionId").toString(), o.value("FeedType").toString(), o.value("FeedOptions").toString(),
                       o.value("ContentMD5Value").toString(), {}, o.value("problems").toArray()};
            QFile b(d.filePath(r.id + QStringLiteral(".body")));
            b.open(QIODevice::ReadOnly);
            r.body = b.readAll();
            if (type.isEmpty() || r.type == type)
                out << r;
        }
        return out;
    }
    QList<Received> shipments() { return received(QStringLiteral("_POST_ORDER_FULFILLMENT_DATA_")); }
    QList<Received> invoiceUploads() { return received(QStringLiteral("_UPLOAD_VAT_INVOICE_")); }
    // OrderItemIDs confirmed in the received shipping feeds, in order.
    QStringList confirmedItems()
    {
        QStringList items;
        for (const Received &r : shipments()) {
            QDomDocument d;
            d.setContent(r.body);
            const QDomNodeList l = d.elementsByTagName(QStringLiteral("AmazonOrderItemCode"));
            for (int i = 0; i < l.size(); ++i)
                items << l.at(i).toElement().text();
        }
        return items;
    }
    QVariant column(const QString &orderItemId, const QString &col)
    {
        QSqlQuery q(dm.nerio().database());
        q.prepare(QStringLiteral("SELECT ") + col + QStringLiteral(" FROM ImportAmazon WHERE OrderItemID=?"));
        q.addBindValue(orderItemId);
        q.exec();
        return q.next() && !q.value(0).isNull() ? q.value(0) : QVariant();
    }
    int requests(const QString &action)
    {
        int n = 0;
        for (const QString &a : actions())
            n += a.startsWith(action + QLatin1Char(' ')) ? 1 : 0;
        return n;
    }
};
// The sandbox answers every invoice's processing result with body: invoice R1 uploaded, its result fetched an
// hour later.
std::unique_ptr<FeedsRig> resultOfOneUpload(const QByteArray &body)
{
    auto r = std::make_unique<FeedsRig>(QMap<QString, QByteArray>{
        {"result.txt", body}, {"feeds.json", QByteArray(R"({"byType": {"_UPLOAD_VAT_INVOICE_": [{"file": "result.txt"}]}})")}});
    r->item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
    r->pdf(QStringLiteral("R1"));
    r->feeds.Rechnungsfeed();
    r->advance(3700);
    r->feeds.HoleFeedResults();
    return r;
}
} // namespace

class TestFeeds : public QObject
{
    Q_OBJECT
private slots:
    // One rule for a shipment waiting for its confirmation: the status line counts and lists exactly the rows the
    // confirmation selects, and the window's grid shows them, each condition failing once among them.
    void theStatusLineCountsWhatTheConfirmationSends()
    {
        QTemporaryDir dir;
        ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 0))};
        TDM2 dm(dir.filePath(QStringLiteral("k.key")), &clock);
        EmbeddedDatabase::prepare(dm.nerio(), dir.path(), QStringLiteral("n.db"));
        const QDateTime now = clock.now();
        const QVariantMap ready{{"OrderStatus", "Unshipped"}, {"ReferenzLieferschein", "L1"}, {"BuyerEmail", "k@x.de"},
                                {"Paketdienst", "DHL"}, {"Lieferversand", now.addDays(-1)}, {"PurchaseDate", now.addDays(-2)}};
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
            for (auto it = change.begin(); it != change.end(); ++it)
                v.insert(it.key(), it.value());
            dm.appendRow(QStringLiteral("ImportAmazon"), v);
        }
        FeedTable table(dm);
        QStringList sent;
        for (const QSqlRecord &r : table.unshippedShipments())
            sent << r.value(QStringLiteral("OrderItemID")).toString();
        sent.sort();
        QCOMPARE(sent, (QStringList{"ok1", "ok2", "ok3"}));
        const StatusSummary summary = StatusLine::read(dm, dir.filePath(QStringLiteral("none.txt")), now);
        QCOMPARE(summary.waitingShipments, sent.size());
        QStringList listed;
        for (const QSqlRecord &r : StatusLine::rows(dm, StatusSummary::WaitingShipments, summary, now))
            listed << r.value(QStringLiteral("OrderItemID")).toString();
        listed.sort();
        QCOMPARE(listed, sent);
        Dataset &grid = dm.dataset(QStringLiteral("queryUnshippedOrders"));
        grid.open();
        QStringList shown;
        while (grid.next())
            shown << grid.value(QStringLiteral("OrderItemID")).toString();
        grid.close();
        shown.sort();
        QCOMPARE(shown, sent);
    }

    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    // ---- shipping confirmation ----

    void twelveWaitingRowsGoInTwoFeeds()
    {
        FeedsRig r;
        for (int i = 1; i <= 12; ++i)
            r.waitingItem(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
        r.feeds.CreateFulfillmentFeed();
        QVERIFY(r.entries.contains(QStringLiteral("Zu sendende Shipments: 9")));
        QVERIFY(r.entries.contains(QStringLiteral("Datei erstellt: ") + r.temp + QStringLiteral("shipmentfeed.xml")));
        QVERIFY(r.entries.contains(QStringLiteral("sende feed:")));
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")), 9);
        const QString last = r.entries.filter(QStringLiteral("FulfillmentFeed gesendet ")).value(0);
        QVERIFY(last.startsWith(QStringLiteral("FulfillmentFeed gesendet 302-")));
        QVERIFY(r.shown.contains(QStringLiteral("<AmazonEnvelope")));
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        QVERIFY(r.entries.contains(QStringLiteral("Zu sendende Shipments: 3")));
        r.advance(60);
        const qint64 before = r.changes();
        r.entries.clear();
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.entries, QStringList{QStringLiteral("Zu sendende Shipments: 0")});
        QCOMPARE(r.changes(), before); // nothing changed in the suite: no row written
        QCOMPARE(r.shipments().size(), 2);
        QStringList items = r.confirmedItems();
        QCOMPARE(items.size(), 12);
        items.removeDuplicates();
        QCOMPARE(items.size(), 12);
        for (const Received &f : r.shipments())
            QVERIFY2(f.problems.isEmpty(), f.body.constData());
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NULL")), 0);
    }

    void onlyWaitingRowsAreSent()
    {
        FeedsRig r;
        r.waitingItem(QStringLiteral("ok"));
        r.waitingItem(QStringLiteral("shipped"), {{"OrderStatus", "Shipped"}});
        r.waitingItem(QStringLiteral("cancelled"), {{"OrderStatus", "Cancelled"}});
        r.waitingItem(QStringLiteral("nostatus"), {{"OrderStatus", QVariant()}});
        r.waitingItem(QStringLiteral("nomail"), {{"BuyerEmail", QVariant()}});
        r.item(QStringLiteral("unlinked"));
        r.exec(QStringLiteral("INSERT INTO Auftrag (Nummerkomplett, ReferenzLieferschein) VALUES ('Aunlinked', NULL)"));
        r.waitingItem(QStringLiteral("noparcel"));
        r.exec(QStringLiteral("UPDATE Lieferschein SET Paketnummer=NULL WHERE Nummerkomplett='Lnoparcel'"));
        r.waitingItem(QStringLiteral("nodate"));
        r.exec(QStringLiteral("UPDATE Lieferschein SET Versanddatum=NULL WHERE Nummerkomplett='Lnodate'"));
        r.waitingItem(QStringLiteral("done"), {{"ShipmentSended", QDateTime(QDate(2024, 5, 4), QTime(17, 0))}});
        r.feeds.CreateFulfillmentFeed();
        // a delivery note without parcel number is a letter: confirmed without tracking; one without ship date waits
        QCOMPARE(r.confirmedItems(), (QStringList{QStringLiteral("ok"), QStringLiteral("noparcel")}));
        QVERIFY(r.entries.contains(QStringLiteral("Zu sendende Shipments: 2")));
        QCOMPARE(r.column(QStringLiteral("unlinked"), QStringLiteral("ReferenzLieferschein")), QVariant());
        // The confirmed row follows its delivery note, and is not sent again.
        QCOMPARE(r.column(QStringLiteral("done"), QStringLiteral("Paketnummer")).toString(), QStringLiteral("00340434"));
        r.exec(QStringLiteral("UPDATE Lieferschein SET Paketnummer='NEU-1' WHERE Nummerkomplett='Ldone'"));
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.column(QStringLiteral("done"), QStringLiteral("Paketnummer")).toString(), QStringLiteral("NEU-1"));
        QCOMPARE(r.column(QStringLiteral("done"), QStringLiteral("ShipmentSended")).toString().left(16), QStringLiteral("2024-05-04 17:00"));
        QCOMPARE(r.confirmedItems(), (QStringList{QStringLiteral("ok"), QStringLiteral("noparcel")}));
    }

    void valuesArriveAsTheSuiteHasThem_data()
    {
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<QString>("parcels");
        QTest::addColumn<QString>("tracking");
        QTest::addColumn<bool>("logged");
        QTest::newRow("markup characters") << QStringLiteral("A&B <Paket> \"eins\" 'zwei'") << QStringLiteral("1Z<&>") << QStringLiteral("1Z<&>") << false;
        QTest::newRow("umlauts") << QStringLiteral("Deutsche Post Brief Grüße") << QStringLiteral("Ä1") << QStringLiteral("Ä1") << false;
        QTest::newRow("two lines, spaces") << QStringLiteral("DHL") << QStringLiteral("  JJD001 \r\nJJD002") << QStringLiteral("JJD001") << false;
        QTest::newRow("group separator of a scanner") << QStringLiteral("DPD") << QStringLiteral("0034\x1D" "0434") << QStringLiteral("00340434") << true;
        // a letter without tracking: confirmed with carrier and date, without ShipperTrackingNumber
        QTest::newRow("letter, dash") << QStringLiteral("Deutsche Post") << QStringLiteral("-") << QString() << false;
        QTest::newRow("letter, empty") << QStringLiteral("Deutsche Post") << QString(QLatin1String("")) << QString() << false;
        QTest::newRow("letter, blanks and line ends") << QStringLiteral("Deutsche Post") << QStringLiteral(" \r\n ") << QString() << false;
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
        QCOMPARE(f.md5, QString::fromLatin1(QCryptographicHash::hash(f.body, QCryptographicHash::Md5).toBase64()));
        QVERIFY(!f.body.startsWith("\xEF\xBB\xBF"));
        QVERIFY(!f.body.contains('\r'));
        QDomDocument d;
        QVERIFY(d.setContent(f.body));
        QCOMPARE(d.elementsByTagName(QStringLiteral("CarrierName")).at(0).toElement().text(), carrier);
        const QDomNodeList trackingElements = d.elementsByTagName(QStringLiteral("ShipperTrackingNumber"));
        QCOMPARE(trackingElements.size(), tracking.isEmpty() ? 0 : 1);
        QCOMPARE(trackingElements.at(0).toElement().text(), tracking);
        QCOMPARE(d.elementsByTagName(QStringLiteral("FulfillmentDate")).size(), 1);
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
        for (const auto &c : cases) {
            const QString id = QString::fromLatin1(c.id);
            r.item(id, {{"PurchaseDate", purchased}});
            r.shipped(QStringLiteral("A") + id, QStringLiteral("L") + id, c.shipped, QStringLiteral("DHL"), QStringLiteral("1"));
        }
        r.feeds.CreateFulfillmentFeed();
        QStringList sent;
        for (const auto &c : cases)
            if (c.sent)
                sent << QString::fromLatin1(c.id);
        QCOMPARE(r.confirmedItems(), sent);
        QCOMPARE(r.entries.filter(QStringLiteral("Versanddatum unplausibel")).size(), 3);
        QVERIFY(r.entries.contains(
            QStringLiteral("Versanddatum unplausibel, Versandbestätigung wartet: Bestellung 302-future, Versanddatum 01.01.2099")));
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.entries.filter(QStringLiteral("Versanddatum unplausibel")).size(), 3); // once per stretch
        r.exec(QStringLiteral("UPDATE Lieferschein SET Versanddatum=? WHERE Nummerkomplett='Lfuture'"),
               {SqlDialect::dateTimeText(now.addDays(-1))});
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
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
        QTest::newRow("January, built in winter") << QDate(2025, 1, 5) << QDateTime(QDate(2025, 1, 6), QTime(14, 7, 9))
                                                   << QStringLiteral("2025-01-05T14:07:09+01:00");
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
        r.clock.setNow(builtAt);
        r.syncTime();
        r.item(QStringLiteral("1"));
        r.shipped(QStringLiteral("A1"), QStringLiteral("L1"), QDateTime(shipDate, QTime(23, 59)), QStringLiteral("DHL"), QStringLiteral("1"));
        r.feeds.CreateFulfillmentFeed();
        QDomDocument d;
        QVERIFY(d.setContent(r.shipments().value(0).body));
        QCOMPARE(d.elementsByTagName(QStringLiteral("FulfillmentDate")).at(0).toElement().text(), expected);
    }

    // A refused or unconfirmed submission stamps nothing; a later pass sends the rows.
    void refusedSubmissionsStampNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("logged");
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
        if (status)
            r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, status, code);
        else
            r.sandbox->nonXmlNext(QStringLiteral("SubmitFeed"), 1);
        r.feeds.CreateFulfillmentFeed();
        QVERIFY2(r.entries.filter(logged).size() == 1, qPrintable(r.entries.join('\n')));
        QVERIFY(r.entries.filter(QStringLiteral("FulfillmentFeed gesendet")).isEmpty());
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")), 0);
        r.advance(60);
        r.feeds.CreateFulfillmentFeed();
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")), 2);
        QCOMPARE(r.entries.filter(QStringLiteral("FulfillmentFeed gesendet")).size(), 1);
    }

    // The N-th database access of a pass fails; after clean passes every item is confirmed exactly once.
    void everyDatabaseFaultIsRecovered()
    {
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
                    for (int pass = 0; pass < 3; ++pass) {
                        r.advance(60);
                        r.feeds.CreateFulfillmentFeed();
                    }
                },
            .snapshot =
                [](FeedsRig &r) {
                    QStringList items = r.confirmedItems();
                    std::sort(items.begin(), items.end());
                    return items << QString::number(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE ShipmentSended IS NOT NULL")));
                },
        });
        QCOMPARE(faults.clean, (QStringList{"1", "2", "3", "4", "5", "5"}));
        const int injected = faults.injected;
        qInfo("shipping confirmation: %d database faults injected, all recovered", injected);
        QVERIFY(injected >= 4);
    }

    // ---- invoices ----

    void invoiceNumberLookup_data()
    {
        QTest::addColumn<QStringList>("numbers");
        QTest::addColumn<int>("createdDaysAgo");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("one number on two invoice rows") << QStringList{"R20.0815", "R20.0815"} << 3 << QVariant(QStringLiteral("R20.0815"));
        QTest::newRow("two numbers") << QStringList{"R1", "R2"} << 3 << QVariant();
        QTest::newRow("none") << QStringList{} << 3 << QVariant();
        QTest::newRow("454 days old") << QStringList{"R1"} << 454 << QVariant(QStringLiteral("R1"));
        QTest::newRow("456 days old") << QStringList{"R1"} << 456 << QVariant();
    }
    void invoiceNumberLookup()
    {
        QFETCH(QStringList, numbers);
        QFETCH(int, createdDaysAgo);
        QFETCH(QVariant, expected);
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ErstelltDatum", r.clock.now().addDays(-createdDaysAgo)}});
        r.item(QStringLiteral("2"), {{"ErstelltDatum", r.clock.now().addDays(-createdDaysAgo)}, {"ReferenzAuftrag", "A1"}});
        r.item(QStringLiteral("other"), {{"ReferenzAuftrag", "A9"}});
        for (const QString &n : numbers)
            r.exec(QStringLiteral("INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES (?, 'A1')"), {n});
        r.feeds.Rechnungsnummernholen();
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("ReferenzRechnung")), expected);
        QCOMPARE(r.column(QStringLiteral("2"), QStringLiteral("ReferenzRechnung")), expected);
        QCOMPARE(r.column(QStringLiteral("other"), QStringLiteral("ReferenzRechnung")), QVariant());
        QCOMPARE(r.entries.last(), QStringLiteral("Rechnungsnummern übertragen"));
    }

    // Three item rows of one invoiced order: one upload; a row numbered later takes it over.
    // A submission id longer than its column (here a column of 3 characters) is not stored, never cut: the
    // invoice is stamped as sent and is not uploaded again at every tick.
    void aSubmissionIdTooLongForItsColumnStopsNoUpload()
    {
        FeedsRig r;
        QString ddl = TableDefinitions::createTable(*TableDefinitions::find(QStringLiteral("ImportAmazon")),
                                                    TableDefinitions::Dialect::Sqlite);
        ddl.replace(QStringLiteral("RechnungFeedID NVARCHAR(25)"), QStringLiteral("RechnungFeedID NVARCHAR(3)"));
        r.exec(QStringLiteral("DROP TABLE ImportAmazon"));
        r.exec(ddl);
        TDatabaseChecker(r.dm.nerio()).createMissingEmbeddedTables();
        r.dm.loadColumnWidths();
        r.item(QStringLiteral("1"), {{"OrderID", "302-7"}, {"ReferenzRechnung", "R20.08.15"}});
        r.pdf(QStringLiteral("R20_08_15"));
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        const QString feedId = r.invoiceUploads().value(0).id;
        QVERIFY(feedId.size() > 3);
        QVERIFY(!r.column(QStringLiteral("1"), QStringLiteral("RechnungGesendet")).isNull());
        QVERIFY(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedID")).isNull());
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("FeedSubmissionId ") + feedId + QStringLiteral(" länger als 3 Zeichen")));
        for (int pass = 0; pass < 3; ++pass) {
            r.advance(150);
            r.feeds.Rechnungsfeed();
        }
        QCOMPARE(r.invoiceUploads().size(), 1);
    }

    void oneInvoiceOneUpload()
    {
        FeedsRig r;
        for (const char *id : {"1", "2", "3"})
            r.item(QLatin1String(id), {{"OrderID", "302-7"}, {"ReferenzRechnung", "R20.08.15"}});
        r.pdf(QStringLiteral("R20_08_15"));
        r.feeds.Rechnungsfeed();
        QVERIFY(r.entries.contains(QStringLiteral("sende Invoice-Feed: R20.08.15")));
        QVERIFY(r.entries.contains(QStringLiteral("PDF-Datei übertragen: R20.08.15")));
        const QString feedId = r.invoiceUploads().value(0).id;
        QVERIFY(r.entries.contains(QStringLiteral("ErhalteneFeedID: ") + feedId));
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedID='%1'").arg(feedId)), 3);
        QCOMPARE(r.count(QStringLiteral("SELECT count(DISTINCT RechnungGesendet) FROM ImportAmazon")), 1);
        for (int pass = 0; pass < 3; ++pass) {
            r.advance(60);
            r.feeds.Rechnungsfeed();
        }
        QCOMPARE(r.invoiceUploads().size(), 1);
        // The result reaches every row with one request; a fourth row takes upload and result over.
        r.advance(3700);
        r.feeds.HoleFeedResults();
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 1);
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedResult='11'")), 3);
        r.item(QStringLiteral("4"), {{"OrderID", "302-7"}, {"ReferenzRechnung", "R20.08.15"}});
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        QCOMPARE(r.column(QStringLiteral("4"), QStringLiteral("RechnungFeedID")).toString(), feedId);
        QCOMPARE(r.column(QStringLiteral("4"), QStringLiteral("RechnungFeedResult")).toString(), QStringLiteral("11"));
        QVERIFY(r.entries.contains(QStringLiteral("Rechnung bereits übertragen, übernommen: R20.08.15")));
    }

    void pdfArrivesByteForByte()
    {
        FeedsRig r;
        QByteArray pdf("%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n", 18);
        pdf.append('\0');
        pdf.append("stream\n\x80\x81\xFF\r\nendstream\n%%EOF\n");
        r.item(QStringLiteral("1"), {{"OrderID", "302-1234567-7654321"}, {"ReferenzRechnung", "R20.0815"}});
        r.pdf(QStringLiteral("R20_0815"), pdf);
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        const Received u = r.invoiceUploads().at(0);
        QCOMPARE(u.body, pdf);
        QCOMPARE(u.md5, QString::fromLatin1(QCryptographicHash::hash(pdf, QCryptographicHash::Md5).toBase64()));
        QCOMPARE(u.options, QStringLiteral("metadata:orderid=302-1234567-7654321;metadata:invoicenumber=R20.0815;metadata:documenttype=Invoice"));
    }

    // Bad invoices wait with one clear line each; the good one further down is uploaded in the same pass.
    void badInvoicesWaitAndThePassGoesOn_data()
    {
        QTest::addColumn<QString>("orderId");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("file");    // "" none, "dir" unreadable
        QTest::addColumn<QString>("logged");
        QTest::newRow("missing PDF") << "302-1" << "R1" << "" << "KEINE PDF VORHANDEN: R1";
        QTest::newRow("unreadable PDF") << "302-1" << "R1" << "dir" << "PDF nicht lesbar: ";
        QTest::newRow("slash") << "302-1" << "R/1" << "" << "Rechnungsnummer ungültig: R/1";
        QTest::newRow("backslash") << "302-1" << "R\\1" << "" << "Rechnungsnummer ungültig: R\\1";
        QTest::newRow("colon") << "302-1" << "C:R1" << "" << "Rechnungsnummer ungültig: C:R1";
        QTest::newRow("semicolon") << "302-1" << "R1;x" << "" << "Rechnungsnummer ungültig: R1;x";
        QTest::newRow("equals") << "302-1" << "R1=x" << "" << "Rechnungsnummer ungültig: R1=x";
        QTest::newRow("order id with semicolon") << "302-1;metadata:x" << "R1" << "file" << "OrderID ungültig: 302-1;metadata:x";
    }
    void badInvoicesWaitAndThePassGoesOn()
    {
        QFETCH(QString, orderId);
        QFETCH(QString, number);
        QFETCH(QString, file);
        QFETCH(QString, logged);
        FeedsRig r;
        r.item(QStringLiteral("good"), {{"OrderID", "302-9"}, {"ReferenzRechnung", "R9"}, {"ErstelltDatum", r.clock.now().addDays(-3)}});
        r.pdf(QStringLiteral("R9"));
        r.item(QStringLiteral("bad"), {{"OrderID", orderId}, {"ReferenzRechnung", number}});
        if (file == QLatin1String("dir"))
            QDir().mkpath(r.invoices + QStringLiteral("R1.pdf"));
        else if (file == QLatin1String("file"))
            r.pdf(QStringLiteral("R1"));
        r.feeds.Rechnungsfeed();
        QVERIFY2(r.entries.filter(logged).size() == 1, qPrintable(r.entries.join('\n')));
        QCOMPARE(r.invoiceUploads().size(), 1);
        QCOMPARE(r.column(QStringLiteral("bad"), QStringLiteral("RechnungGesendet")), QVariant());
        QVERIFY(!r.column(QStringLiteral("good"), QStringLiteral("RechnungGesendet")).isNull());
    }

    // Only a complete PDF that is a regular file inside the invoice folder is uploaded; anything else waits with
    // one line per waiting stretch and costs no request.
    void onlyCompleteRegularPdfsAreUploaded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("logged"); // "" when uploaded
        const QString incomplete = QStringLiteral("PDF noch nicht vollständig: R1.pdf");
        const QString foreign = QStringLiteral("(keine gewöhnliche Datei im Rechnungsordner)");
        QTest::newRow("empty") << "file" << QByteArray() << incomplete;
        QTest::newRow("no header") << "file" << QByteArray("<html>%%EOF") << incomplete;
        QTest::newRow("no end") << "file" << QByteArray("%PDF-1.7\n1 0 obj\n") << incomplete;
        QTest::newRow("end, then blanks and line ends") << "file" << QByteArray("%PDF-1.7\n%%EOF \r\n\n") << "";
        QTest::newRow("link to a file outside") << "link outside" << QByteArray("%PDF-1.7\n%%EOF\n") << foreign;
        QTest::newRow("link inside the folder") << "link inside" << QByteArray("%PDF-1.7\n%%EOF\n") << foreign;
        QTest::newRow("named pipe") << "fifo" << QByteArray() << foreign;
    }
    void onlyCompleteRegularPdfsAreUploaded()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, logged);
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
        const QString name = r.invoices + QStringLiteral("R1.pdf");
        if (kind == QLatin1String("file")) {
            r.pdf(QStringLiteral("R1"), bytes);
        } else if (kind == QLatin1String("link outside")) {
            writeTestFile(r.dir.path() + QStringLiteral("/passwd"), bytes);
            QVERIFY(QFile::link(r.dir.path() + QStringLiteral("/passwd"), name));
        } else if (kind == QLatin1String("link inside")) {
            r.pdf(QStringLiteral("R2"), bytes);
            QVERIFY(QFile::link(r.invoices + QStringLiteral("R2.pdf"), name));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        }
        for (int pass = 0; pass < 3; ++pass) {
            r.feeds.Rechnungsfeed();
            r.advance(60);
        }
        if (logged.isEmpty()) {
            QCOMPARE(r.invoiceUploads().size(), 1);
            QCOMPARE(r.invoiceUploads().at(0).body, bytes);
            return;
        }
        QCOMPARE(r.requests(QStringLiteral("SubmitFeed")), 0);
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungGesendet")), QVariant());
        QVERIFY2(r.entries.filter(logged).size() == 1, qPrintable(r.entries.join('\n')));
    }

    // A PDF the suite is still writing: 0 bytes at first, then whole. It is uploaded once, whole, after its
    // size held for a pass.
    void aPdfBeingWrittenIsUploadedWhole()
    {
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R26.0815"}});
        r.pdf(QStringLiteral("R26_0815"), QByteArray(), false);
        r.feeds.Rechnungsfeed();
        const QByteArray whole("%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
        r.pdf(QStringLiteral("R26_0815"), whole, false);
        r.advance(60);
        r.feeds.Rechnungsfeed(); // grown since the previous pass: waits
        QCOMPARE(r.invoiceUploads().size(), 0);
        r.advance(60);
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
        QCOMPARE(r.invoiceUploads().at(0).body, whole);
        QCOMPARE(r.entries.filter(QStringLiteral("PDF noch nicht vollständig: R26_0815.pdf")).size(), 1);
        r.advance(60);
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.invoiceUploads().size(), 1);
    }

    void uploadWithoutSubmissionIdWaits()
    {
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
        r.pdf(QStringLiteral("R1"));
        r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, 200, QStringLiteral("Proxy"));
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungGesendet")), QVariant());
        QCOMPARE(r.entries.filter(QStringLiteral("Antwort ohne FeedSubmissionId: Rechnung R1 wartet")).size(), 1);
        r.advance(60);
        r.feeds.Rechnungsfeed();
        QVERIFY(!r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedID")).isNull());
        QCOMPARE(r.invoiceUploads().size(), 1);
    }

    // An upload accepted by Amazon whose stamp fails is stamped before any other upload, never sent twice.
    void everyDatabaseFaultOfAnUploadIsRecovered()
    {
        const DatabaseFaultResult faults = forEachDatabaseFault<FeedsRig>({
            .makeRig =
                [] {
                    auto r = std::make_unique<FeedsRig>();
                    for (const char *id : {"1", "2"})
                        r->item(QLatin1String(id), {{"OrderID", QVariant(QString(QStringLiteral("302-") + QLatin1String(id)))},
                                                    {"ReferenzRechnung", QVariant(QString(QStringLiteral("R") + QLatin1String(id)))}});
                    r->item(QStringLiteral("3"), {{"OrderID", "302-1"}, {"ReferenzRechnung", "R1"}});
                    r->pdf(QStringLiteral("R1"));
                    r->pdf(QStringLiteral("R2"));
                    return r;
                },
            .work = [](FeedsRig &r) { r.feeds.Rechnungsfeed(); },
            .recover =
                [](FeedsRig &r) {
                    for (int pass = 0; pass < 4; ++pass) {
                        r.advance(60);
                        r.feeds.Rechnungsfeed();
                    }
                },
            .snapshot =
                [](FeedsRig &r) {
                    QStringList numbers;
                    for (const Received &u : r.invoiceUploads())
                        numbers << u.options.section(QLatin1Char(';'), 1, 1);
                    std::sort(numbers.begin(), numbers.end());
                    return numbers << QString::number(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedID IS NOT NULL")));
                },
        });
        QCOMPARE(faults.clean, (QStringList{"metadata:invoicenumber=R1", "metadata:invoicenumber=R2", "3"}));
        const int injected = faults.injected;
        QVERIFY(injected >= 3);
        qInfo("invoice upload: %d database faults injected, all recovered", injected);
    }

    // The lookup and the result pass: after the N-th database access fails and a clean rerun, the rows equal
    // a clean run's.
    void lookupAndResultsRecoverFromEveryFault_data()
    {
        QTest::addColumn<bool>("results");
        QTest::newRow("invoice number lookup") << false;
        QTest::newRow("processing results") << true;
    }
    void lookupAndResultsRecoverFromEveryFault()
    {
        QFETCH(bool, results);
        const auto call = [results](FeedsRig &r) { results ? r.feeds.HoleFeedResults() : r.feeds.Rechnungsnummernholen(); };
        const DatabaseFaultResult faults = forEachDatabaseFault<FeedsRig>({
            .makeRig =
                [results] {
                    auto r = std::make_unique<FeedsRig>();
                    for (const char *id : {"1", "2", "3"})
                        r->item(QLatin1String(id), {{"OrderID", QVariant(QString(QStringLiteral("302-") + QLatin1String(id)))}});
                    r->exec(QStringLiteral("INSERT INTO Rechnung (Nummerkomplett, ReferenzAuftragbest) VALUES ('R1', 'A1'), ('R2', 'A2'), ('R3', 'A3')"));
                    if (results) {
                        r->feeds.Rechnungsnummernholen();
                        for (const char *n : {"R1", "R2", "R3"})
                            r->pdf(QLatin1String(n));
                        for (int i = 0; i < 3; ++i) {
                            r->feeds.Rechnungsfeed();
                            r->advance(60);
                        }
                        r->advance(3600);
                    }
                    return r;
                },
            .work = call,
            .recover =
                [call](FeedsRig &r) {
                    for (int pass = 0; pass < 3; ++pass)
                        call(r);
                },
            .snapshot =
                [](FeedsRig &r) {
                    return tableRows(r.dm.nerio().database(),
                                     QStringLiteral("SELECT OrderItemID, ReferenzRechnung, RechnungFeedID IS NOT NULL, "
                                                    "RechnungFeedResult FROM ImportAmazon ORDER BY OrderItemID"));
                },
        });
        const QStringList &clean = faults.clean;
        QCOMPARE(clean.size(), 3);
        QVERIFY(clean.at(0).startsWith(results ? QStringLiteral("1|R1|1|11") : QStringLiteral("1|R1|")));
        const int injected = faults.injected;
        QVERIFY(injected >= 2);
        qInfo("%d database faults injected, all recovered", injected);
    }

    // ---- processing results ----

    void resultsAfterAnHour_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("asked");
        QTest::newRow("59 minutes") << 59 << false;
        QTest::newRow("61 minutes") << 61 << true;
    }
    void resultsAfterAnHour()
    {
        QFETCH(int, minutes);
        QFETCH(bool, asked);
        FeedsRig r;
        r.item(QStringLiteral("1"), {{"ReferenzRechnung", "R1"}});
        r.pdf(QStringLiteral("R1"));
        r.feeds.Rechnungsfeed();
        r.advance(minutes * 60);
        r.feeds.HoleFeedResults();
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), asked ? 1 : 0);
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")).isNull(), !asked);
        if (asked) {
            const QString id = r.invoiceUploads().value(0).id;
            QVERIFY(r.entries.contains(QStringLiteral("Hole Feed-Ergebnis: ") + id));
            QVERIFY(r.entries.contains(QStringLiteral("Hole Feedergebnis: ") + id));
            QVERIFY(r.entries.contains(QStringLiteral("11")));
        }
    }

    void notReadyThenTheResult()
    {
        FeedsRig r({{"feeds.json", QByteArray(R"({"processingDelaySeconds": 7200})")}});
        r.item(QStringLiteral("1"), {{"OrderID", "302-1"}, {"ReferenzRechnung", "R1"}, {"ErstelltDatum", r.clock.now().addDays(-2)}});
        r.item(QStringLiteral("2"), {{"OrderID", "302-2"}, {"ReferenzRechnung", "R2"}});
        r.pdf(QStringLiteral("R1"));
        r.pdf(QStringLiteral("R2"));
        r.feeds.Rechnungsfeed(); // R2, the newest
        r.advance(600);
        r.feeds.Rechnungsfeed(); // R1
        r.advance(3300);
        // R2 is 65 minutes old, R1 55: only R2 is asked for, and it is not ready.
        r.feeds.HoleFeedResults();
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 1);
        QCOMPARE(r.entries.filter(QStringLiteral("FeedProcessingResultNotReady")).size(), 1);
        QVERIFY(r.column(QStringLiteral("2"), QStringLiteral("RechnungFeedResult")).isNull());
        r.advance(3000);
        r.feeds.HoleFeedResults(); // both not ready yet: R2 (oldest first), then R1 in the same pass
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 3);
        r.advance(3600);
        r.feeds.HoleFeedResults(); // R2 ready: stored, the pass ends
        QCOMPARE(r.column(QStringLiteral("2"), QStringLiteral("RechnungFeedResult")).toString(), QStringLiteral("11"));
        QVERIFY(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")).isNull());
        QCOMPARE(r.requests(QStringLiteral("GetFeedSubmissionResult")), 4);
    }

    void storedResults_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("refusal"); // "" when none is logged
        QTest::newRow("flat summary with an error") << "interchange-amazon-mws-FeedProcessingSummary-flat-1error.txt"
                                                    << QVariant(QStringLiteral("10179517"))
                                                    << "0 von 1 erfolgreich";
        // XML reports hold more than 25 digits: the first 25 are stored, all are logged.
        QTest::newRow("minimal XML report") << "cpigroup-FeedSubmissionResult-ProcessingReport-minimal.xml"
                                            << QVariant(QStringLiteral("1083200110283835495143197")) << "";
        QTest::newRow("XML report with errors") << "interchange-amazon-mws-ProcessingReport-7processed-6errors-DE.xml"
                                                << QVariant(QStringLiteral("3200110211234123412347160")) << "1 von 7 erfolgreich";
        QTest::newRow("empty answer") << "empty.txt" << QVariant() << "";
    }
    void storedResults()
    {
        QFETCH(QString, file);
        QFETCH(QVariant, stored);
        QFETCH(QString, refusal);
        QFile sample(QStringLiteral(NERIO_FIXTURES "/mws/") + file);
        const QByteArray body = sample.open(QIODevice::ReadOnly) ? sample.readAll() : QByteArray();
        const std::unique_ptr<FeedsRig> rig = resultOfOneUpload(body);
        FeedsRig &r = *rig;
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")), stored);
        const QStringList refused = r.entries.filter(QStringLiteral("Rechnung nicht verarbeitet: FeedID "));
        QCOMPARE(refused.size(), refusal.isEmpty() ? 0 : 1);
        if (!refusal.isEmpty())
            QVERIFY2(refused.at(0).endsWith(QStringLiteral(", Rechnung R1, ") + refusal), qPrintable(refused.at(0)));
        if (file.contains(QLatin1String("flat-1error")))
            QVERIFY(r.entries.contains(QStringLiteral(
                "Fehler im Feed 50001: 79517 Order Id N/A is invalid or shipment has not yet been dispatched.")));
        if (stored.isNull())
            QCOMPARE(r.entries.filter(QStringLiteral("Kein Feed-Ergebnis in der Antwort")).size(), 1);
        else
            QVERIFY(r.entries.contains(FeedDocuments::ExtractNumbers(QString::fromLatin1(body))));
    }

    // A result of 10,000 error lines and 5 MB of digits: the first 20 errors, one line with the count of the
    // rest, and no log line over the bound.
    void aHugeResultStaysReadable()
    {
        QByteArray body("Feed Processing Summary:\n\tNumber of records processed\t\t10000\n\tNumber of records successful\t\t0\n\n"
                        "original-record-number\tsku\terror-code\terror-type\terror-message\n");
        for (int i = 1; i <= 10000; ++i)
            body += QByteArray::number(i) + "\t\t90001\tError\tUngültige Zeile " + QByteArray::number(i) + '\n';
        body += QByteArray(5 * 1024 * 1024, '7');
        const std::unique_ptr<FeedsRig> rig = resultOfOneUpload(body);
        FeedsRig &r = *rig;
        const QStringList errors = r.entries.filter(QStringLiteral("Fehler im Feed 50001: 90001 "));
        QCOMPARE(errors.size(), 20);
        QCOMPARE(errors.first(), QStringLiteral("Fehler im Feed 50001: 90001 Ungültige Zeile 1"));
        QVERIFY(r.entries.contains(QStringLiteral("Feed 50001: 9980 weitere Fehlerzeilen nicht einzeln aufgeführt")));
        QCOMPARE(r.column(QStringLiteral("1"), QStringLiteral("RechnungFeedResult")).toString().size(), Feeds::ResultDigits);
        for (const QString &e : std::as_const(r.entries))
            QVERIFY2(e.size() <= LogBook::MaxEntryChars + 40, qPrintable(e.left(200)));
        QVERIFY(!r.entries.filter(QStringLiteral(" Zeichen)")).isEmpty() || !r.entries.filter(QStringLiteral(" Ziffern)")).isEmpty());
    }

    // ---- inventory feed ----

    void testFeedLogsAndFiles()
    {
        FeedsRig r;
        QCOMPARE(r.feeds.testFeed(), Feeds::TestFeedResult::Sent);
        const Received f = r.received().value(0);
        QCOMPARE(f.type, QStringLiteral("_POST_INVENTORY_AVAILABILITY_DATA_"));
        QDomDocument d;
        QVERIFY(d.setContent(f.body));
        QCOMPARE(d.elementsByTagName(QStringLiteral("SKU")).at(0).toElement().text(), QStringLiteral("100523"));
        QCOMPARE(d.elementsByTagName(QStringLiteral("Quantity")).at(0).toElement().text(), QStringLiteral("32"));
        QCOMPARE(d.elementsByTagName(QStringLiteral("FulfillmentLatency")).at(0).toElement().text(), QStringLiteral("1"));
        const QByteArray md5 = QCryptographicHash::hash(f.body, QCryptographicHash::Md5);
        const qsizetype hex = r.entries.indexOf(QString::fromLatin1(md5.toHex()));
        QVERIFY(hex >= 0);
        QCOMPARE(r.entries.value(hex + 1), QString::fromLatin1(md5.toBase64()));
        QVERIFY(r.entries.value(hex + 2).startsWith(QStringLiteral("POST\n")));
        QCOMPARE(r.entries.value(hex + 3), QStringLiteral("sende feed:"));
        QVERIFY(r.entries.value(hex + 4).contains(QStringLiteral("<FeedSubmissionId>") + f.id));
        QCOMPARE(r.entries.value(hex + 5), QStringLiteral("Feed gesendet"));
        QVERIFY(QFile::exists(r.temp + QStringLiteral("Bestandsfeed_xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("Bestandsfeed.xml")));
        for (const QString &line : r.entries)
            QVERIFY(!line.contains(QStringLiteral("geheim")));
    }

    void testFeedRefusedOrWithoutCredentials()
    {
        {
            FeedsRig r;
            r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, 400, QStringLiteral("InvalidParameterValue"));
            QCOMPARE(r.feeds.testFeed(), Feeds::TestFeedResult::Failed);
            QVERIFY(QFile::exists(r.temp + QStringLiteral("Bestandsfeed.xml")));
            QVERIFY(!r.entries.contains(QStringLiteral("Feed gesendet")));
        }
        {
            FeedsRig r;
            r.exec(QStringLiteral("UPDATE apiAmazonSettings SET accessKeyID=NULL"));
            r.entries.clear();
            QCOMPARE(r.feeds.testFeed(), Feeds::TestFeedResult::NoCredentials);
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
        writeTestFile(file, "\xEF\xBB\xBF<a>\r\n<b>\xC3\xBC</b>\r\n</a>\r\n\r\n");
        QVERIFY(r.feeds.SendInventoryFeed(file));
        const Received f = r.received().value(0);
        QCOMPARE(f.body, QByteArray("<a>\n<b>\xC3\xBC</b>\n</a>"));
        QCOMPARE(f.md5, QString::fromLatin1(QCryptographicHash::hash(f.body, QCryptographicHash::Md5).toBase64()));
    }

    // ---- quota ----

    // A throttled answer ends the pass: no further request in it.
    void throttledEndsThePass()
    {
        FeedsRig r;
        for (int i = 1; i <= 3; ++i) {
            r.item(QString::number(i), {{"ReferenzRechnung", QStringLiteral("R%1").arg(i)}});
            r.pdf(QStringLiteral("R%1").arg(i));
        }
        r.sandbox->failNext(QStringLiteral("SubmitFeed"), 1, 503, QStringLiteral("RequestThrottled"));
        r.feeds.Rechnungsfeed();
        QCOMPARE(r.requests(QStringLiteral("SubmitFeed")), 1);
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungGesendet IS NOT NULL")), 0);
    }

    // An unreadable PDF at the head of the list costs no SubmitFeed token: with the service's quota on, the
    // 18 invoices behind it are all uploaded at one a pass, none throttled.
    void anInvoiceThatWaitsCostsNoToken()
    {
        FeedsRig r;
        r.sandbox->setThrottling(true);
        r.invoiceItems(18, {{"ErstelltDatum", r.clock.now().addDays(-2)}});
        r.item(QStringLiteral("head"), {{"OrderID", "302-0"}, {"ReferenzRechnung", "R0"}});
        QDir().mkpath(r.invoices + QStringLiteral("R0.pdf")); // newest, and never readable
        for (int tick = 0; tick < 20; ++tick) {
            r.feeds.Rechnungsfeed();
            r.advance(60);
        }
        QCOMPARE(r.invoiceUploads().size(), 18);
        QCOMPARE(r.requests(QStringLiteral("SubmitFeed")), 18);
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
        QCOMPARE(r.entries.filter(QStringLiteral("PDF nicht lesbar: ")).size(), 1);
    }

    // A result Amazon refuses every time (400) is asked again at the next pass, then after 1 h, 6 h and 24 h,
    // one line per step; the 18 results behind it are all stored.
    void aRefusedResultIsAskedLessOften()
    {
        FeedsRig r;
        r.sandbox->setThrottling(true);
        r.invoiceItems(18);
        for (int i = 1; i <= 18; ++i) {
            r.feeds.Rechnungsfeed();
            r.advance(150); // the upload quota's refill
        }
        QCOMPARE(r.invoiceUploads().size(), 18);
        r.item(QStringLiteral("refused"), {{"ReferenzRechnung", "R99"}, {"RechnungFeedID", "999999"},
                                           {"RechnungGesendet", r.clock.now().addDays(-2)}});
        r.advance(3700);
        const auto asked = [&r] {
            int n = 0;
            for (const QString &a : r.actions())
                n += a.startsWith(QLatin1String("GetFeedSubmissionResult ")) && a.contains(QLatin1String("999999")) ? 1 : 0;
            return n;
        };
        for (int tick = 0; tick < 25; ++tick) {
            r.feeds.HoleFeedResults();
            r.advance(60);
        }
        QCOMPARE(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedResult IS NOT NULL")), 18);
        QCOMPARE(asked(), 2); // this pass and the next, then an hour's wait
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
        QVERIFY(r.entries.contains(QStringLiteral("Feed-Ergebnis 999999 von Amazon abgelehnt: nächster Versuch beim nächsten Durchlauf")));
        QVERIFY(r.entries.contains(QStringLiteral("Feed-Ergebnis 999999 von Amazon abgelehnt: nächster Versuch in 1 Stunde")));
        for (const int hours : {1, 6, 24, 24}) {
            r.advance(hours * 3600);
            r.feeds.HoleFeedResults();
        }
        QCOMPARE(asked(), 6);
        QCOMPARE(r.entries.filter(QStringLiteral("Feed-Ergebnis 999999 von Amazon abgelehnt: nächster Versuch in 24 Stunden")).size(), 1);
    }

    // Forty invoices and shipments waiting, the service throttling: two simulated hours of ticks upload
    // every invoice once and never meet a throttled answer.
    void quotaKeepsTheServiceFriendly()
    {
        FeedsRig r;
        r.sandbox->setThrottling(true);
        r.invoiceItems(40);
        for (int i = 1; i <= 30; ++i)
            r.waitingItem(QStringLiteral("S%1").arg(i));
        for (int tick = 0; tick < 120; ++tick) {
            r.feeds.HoleFeedResults();
            r.feeds.CreateFulfillmentFeed();
            r.feeds.Rechnungsnummernholen();
            r.feeds.Rechnungsfeed();
            r.advance(60);
        }
        QCOMPARE(r.entries.filter(QStringLiteral("RequestThrottled")).size(), 0);
        QCOMPARE(r.invoiceUploads().size(), 40);
        QCOMPARE(r.count(QStringLiteral("SELECT count(DISTINCT RechnungFeedID) FROM ImportAmazon WHERE RechnungFeedID IS NOT NULL")), 40);
        QCOMPARE(r.confirmedItems().size(), 30);
        QVERIFY(r.entries.contains(QStringLiteral("SubmitFeed-Kontingent aufgebraucht: Feeds warten auf einen späteren Durchlauf")));
        QVERIFY(r.count(QStringLiteral("SELECT count(*) FROM ImportAmazon WHERE RechnungFeedResult IS NOT NULL")) > 0);
    }
};

QTEST_GUILESS_MAIN(TestFeeds)
#include "tst_feeds.moc"
