/*
 * Steps the suite simulator through a made-up day on a real embedded database and checks the
 * orders, delivery notes, invoices and PDF files it leaves. Rig sets up the database in a
 * temporary folder, fills the staging table and turns seconds into times. Each test adds its rows
 * first, then calls step with rising times, so minutes pass without waiting. What a step returns
 * is compared with the tables and the receipts folder, which both belong to the one Rig of that
 * test.
 */
#include "TestSupport.h"
#include "SuiteSimulator.h"

#include "shell/Clock.h"
#include "storage/EmbeddedDatabase.h"
#include "storage/TDM2.h"
#include "storage/TableDefinitions.h"

#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {
struct Rig
{
    // Declared first because dm and receipts are built from its path. Members are destroyed in
    // reverse order, so dm goes before the clock it points to and before the folder.
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 5), QTime(10, 0))};
    TDM2 dm{dir.path() + QStringLiteral("/k.key"), &clock};
    QString receipts = dir.path() + QStringLiteral("/BelegePDF/");

    Rig()
    {
        // The tables must exist before the first insert, so this runs ahead of any item() call.
        EmbeddedDatabase::prepare(dm.nerio(), dir.path(), QStringLiteral("nerio.db"));
        QSqlQuery(dm.nerio().database()).exec(QStringLiteral("INSERT INTO sysdat (KuerzelRechnung) VALUES ('R')"));
    }
    // Adds one order item. The fresh ID per row allows several items under one OrderID, which is
    // how a test builds an order with two positions.
    void item(const QString &order, const QString &itemId, const QString &status, const QString &channel = QStringLiteral("MFN"))
    {
        dm.appendRow(QStringLiteral("ImportAmazon"),
                     {{QStringLiteral("ID"), QUuid::createUuid().toString()},
                      {QStringLiteral("OrderID"), order},
                      {QStringLiteral("OrderItemID"), itemId},
                      {QStringLiteral("OrderStatus"), status},
                      {QStringLiteral("Fulfillment"), channel},
                      {QStringLiteral("BuyerEmail"), QStringLiteral("k@marketplace.amazon.de")},
                      {QStringLiteral("SKU"), QString(QStringLiteral("SKU-") + itemId)},
                      {QStringLiteral("ProductName"), QStringLiteral("Bürste groß")},
                      {QStringLiteral("QuantityPurchased"), 2},
                      {QStringLiteral("ItemPrice"), 19.8},
                      {QStringLiteral("RecipientName"), QStringLiteral("Erika Mustermann")}});
    }
    // Each row comes back as one string with a bar between the columns; an empty last column
    // leaves the bar at the end, as in C1|.
    QStringList rows(const QString &sql) { return tableRows(dm.nerio().database(), sql); }
    // Every staging column but the one the suite writes.
    QStringList staging()
    {
        QStringList columns;
        // The list comes from the table definition, so a column added there later is compared
        // without a change here.
        for (const auto &c : TableDefinitions::find(QStringLiteral("ImportAmazon"))->columns)
            if (qstrcmp(c.name, "ReferenzAuftrag") != 0)
                columns << QString::fromLatin1(c.name);
        return rows(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ImportAmazon ORDER BY OrderItemID"));
    }
    // For example, at(120) is 10:02:00 on 5 May 2024.
    QDateTime at(int secs) const { return QDateTime(QDate(2024, 5, 5), QTime(10, 0)).addSecs(secs); }
};
} // namespace

class TestSuiteSim : public QObject
{
    Q_OBJECT

private slots:
    void ordersNotesAndInvoicesInTurn()
    {
        Rig r;
        // Two items of one order, which must end up sharing a single order number.
        r.item(QStringLiteral("302-A"), QStringLiteral("A1"), QStringLiteral("Unshipped"));
        r.item(QStringLiteral("302-A"), QStringLiteral("A2"), QStringLiteral("Unshipped"));
        r.item(QStringLiteral("302-B"), QStringLiteral("B1"), QStringLiteral("Shipped"), QStringLiteral("AFN"));
        // Neither the canceled nor the pending order may get a number; their references stay empty
        // below.
        r.item(QStringLiteral("302-C"), QStringLiteral("C1"), QStringLiteral("Canceled"));
        r.item(QStringLiteral("302-D"), QStringLiteral("D1"), QStringLiteral("Pending"));
        const QStringList before = r.staging();
        SuiteSimulator sim(r.dm.nerio().database(), r.receipts, {});

        SuiteSimulator::Done d = sim.step(r.at(0));
        QCOMPARE(d.orders, (QStringList{"AD0001", "AD0002"}));
        QCOMPARE(r.rows(QStringLiteral("SELECT OrderItemID, ReferenzAuftrag FROM ImportAmazon ORDER BY OrderItemID")),
                 (QStringList{"A1|AD0001", "A2|AD0001", "B1|AD0002", "C1|", "D1|"}));
        QCOMPARE(r.staging(), before); // nothing else written
        QVERIFY(r.rows(QStringLiteral("SELECT * FROM Lieferschein")).isEmpty());

        // One second before the limit nothing may happen yet; the same pair of checks comes again
        // at 119 and 120.
        d = sim.step(r.at(59));
        QVERIFY(d.invoices.isEmpty());
        d = sim.step(r.at(60)); // Amazon shipped B: its invoice follows the order
        QCOMPARE(d.invoices, QStringList{QStringLiteral("RD24.0001")});
        QCOMPARE(r.rows(QStringLiteral("SELECT Nummerkomplett, ReferenzAuftragbest FROM Rechnung")), QStringList{"RD24.0001|AD0002"});
        // Order B went out through AFN, so it gets an invoice without a delivery note.
        QVERIFY(r.rows(QStringLiteral("SELECT * FROM Lieferschein")).isEmpty());

        d = sim.step(r.at(119));
        QVERIFY(d.deliveryNotes.isEmpty());
        d = sim.step(r.at(120));
        QCOMPARE(d.deliveryNotes, QStringList{QStringLiteral("LD0001")});
        // The shipping date is the time of the step: 10:00 plus 120 seconds.
        QCOMPARE(r.rows(QStringLiteral("SELECT Nummerkomplett, Versanddatum, Paketdienst, Paketnummer FROM Lieferschein")),
                 QStringList{QStringLiteral("LD0001|2024-05-05 10:02:00.000|Deutsche Post Bücherpaket|JJD1490000001")});
        QCOMPARE(r.rows(QStringLiteral("SELECT Nummerkomplett, ReferenzLieferschein FROM Auftrag ORDER BY 1")),
                 (QStringList{"AD0001|LD0001", "AD0002|"}));

        d = sim.step(r.at(180));
        // Order A is invoiced 60 seconds after its delivery note. Numbers follow the order of
        // invoicing, so the older order AD0001 gets the second one.
        QCOMPARE(d.invoices, QStringList{QStringLiteral("RD24.0002")});
        // The dot of the invoice number becomes an underscore in the file name: RD24.0001 is filed
        // as RD24_0001.pdf.
        for (const char *name : {"RD24_0001.pdf", "RD24_0002.pdf"}) {
            QFile pdf(r.receipts + QStringLiteral("R/") + QString::fromLatin1(name));
            QVERIFY2(pdf.open(QIODevice::ReadOnly), name);
            const QByteArray bytes = pdf.readAll();
            QVERIFY(bytes.startsWith("%PDF-"));
            QVERIFY(bytes.trimmed().endsWith("%%EOF"));
        }

        // Later rounds make nothing twice.
        for (int s = 200; s < 2000; s += 300)
            d = sim.step(r.at(s));
        QVERIFY(d.orders.isEmpty() && d.deliveryNotes.isEmpty() && d.invoices.isEmpty());
        QCOMPARE(r.rows(QStringLiteral("SELECT count(*) FROM Auftrag")), QStringList{"2"});
        QCOMPARE(r.rows(QStringLiteral("SELECT count(*) FROM Rechnung")), QStringList{"2"});
        QCOMPARE(QDir(r.receipts + QStringLiteral("R")).entryList(QDir::Files).size(), 2);
    }

    // A round that cannot file the PDF leaves no invoice row behind; the next round makes both.
    void noInvoiceWithoutItsPdf()
    {
        Rig r;
        r.item(QStringLiteral("302-B"), QStringLiteral("B1"), QStringLiteral("Shipped"), QStringLiteral("AFN"));
        SuiteSimulator sim(r.dm.nerio().database(), r.receipts, {});
        // Creates the order; its invoice falls due at 60 seconds.
        sim.step(r.at(0));
        // Makes only the parent folder, so that the name R is still free for the blocking file.
        QDir().mkpath(r.receipts);
        QFile blocker(r.receipts + QStringLiteral("R"));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, sim.step(r.at(60)));
        QVERIFY(r.rows(QStringLiteral("SELECT * FROM Rechnung")).isEmpty());
        QVERIFY(blocker.remove());
        // The failed round used up no number: the retry one second later still gets 0001.
        QCOMPARE(sim.step(r.at(61)).invoices, QStringList{QStringLiteral("RD24.0001")});
        QVERIFY(QFile::exists(r.receipts + QStringLiteral("R/RD24_0001.pdf")));
    }
};

int main(int argc, char *argv[])
{
    // Must be set before the application object is built, because Qt picks its platform plugin
    // there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestSuiteSim t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_suitesim.moc"
