// Lowest offer listings against the MWS sandbox (in this process) and an embedded Nerio database.
#include "TestSupport.h"
#include "SandboxRig.h"

#include "mws/MwsPricing.h"
#include "pricing/ArticleTable.h"
#include "pricing/ListingsEvaluator.h"
#include "pricing/Pricing.h"

#include <QDomDocument>
#include <QFile>
#include <QSqlQuery>
#include <QTest>

namespace {
// Tests two flows that share the table apiAmazonArtikel. Listings reports are queued as rows,
// evaluated by ReportsAuswerten and read back column by column; lowest offers are requested for
// the stored SKUs, or parsed from a given XML answer by MwsPricing::read, and written by store.
// The rigs below put listings, reports and offers in place and read back requests and stored
// values. The flows meet in add_delete: a listing whose value there is NULL or "d" is not asked
// for prices, so what the reports write decides what gets priced.
struct PricingRig : SandboxRig
{
    // The default "{}" knows no SKU at all, so a test that passes no offers gets an answer without
    // a price for whatever it asks.
    explicit PricingRig(const QByteArray &offers = "{}") : SandboxRig({}, {}, {{QStringLiteral("offers.json"), offers}}) {}
    void listing(const QString &sku, const QVariant &addDelete = QStringLiteral("a"))
    {
        dm.appendRow(QStringLiteral("apiAmazonArtikel"), {{"sku", sku}, {"add_delete", addDelete}});
    }
    // Reads the SKUs back from the newest recorded request, in the order they were sent. Needs at
    // least one recorded action, because last() must not be called on an empty list.
    QStringList askedSkus()
    {
        QStringList out;
        const QString last = actions().last();
        // The second word of the action holds the parameters, joined by "&". Everything after the
        // first "=" is kept and percent-decoded, so a SKU with a blank or an umlaut comes back as
        // it was stored.
        for (const QString &p : last.split(QLatin1Char(' ')).value(1).split(QLatin1Char('&')))
            if (p.startsWith(QStringLiteral("SellerSKUList.SellerSKU.")))
                out << QUrl::fromPercentEncoding(p.section(QLatin1Char('='), 1).toUtf8());
        return out;
    }
    // Returns listing price, landed price, shipping and date in that order. Without a matching row
    // the list is empty and value(i) yields an invalid QVariant, so isNull() is true for a missing
    // row as well as for a NULL column; tests of untouched rows have to create the row first.
    QVariantList prices(const QString &sku)
    {
        QSqlQuery q(dm.nerio().database());
        q.prepare(QStringLiteral("SELECT lowestprice, lowestprice_landing, lowestprice_shipment, lowestprice_date FROM apiAmazonArtikel WHERE sku=?"));
        q.addBindValue(sku);
        q.exec();
        if (!q.next())
            return {};
        return {q.value(0), q.value(1), q.value(2), q.value(3)};
    }
};
const QString kLiter = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITER_");
const QString kLite = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITE_");
const QString kFull = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_");

// A full listings line of 40 fields with the SKU at 3.
QString fullLine(const QString &sku, const QMap<int, QString> &fields = {}, int count = 40)
{
    // Fields that are not set stay empty. count must be at least 27, because index 26 is written
    // unconditionally.
    QStringList f(count);
    f[0] = QStringLiteral("Becher ") + sku;
    f[1] = QStringLiteral("Beschreibung");
    f[2] = QStringLiteral("OFF1");
    f[3] = sku;
    f[4] = QStringLiteral("12.50");
    f[5] = QStringLiteral("7");
    f[6] = QStringLiteral("05.05.2024 10:20:30 MESZ");
    f[16] = QStringLiteral("B000ASIN1");
    f[22] = QStringLiteral("4006381333931");
    f[26] = QStringLiteral("Händler");
    // A line built with 39 fields has no index 39; writing it would run past the end of the list.
    if (count > 39)
        f[39] = QStringLiteral("Standardvorlage");
    // Overrides come last so that they replace the defaults above; each key must be below count.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        f[it.key()] = it.value();
    return f.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
}
// A heading line has the full width of 40 fields, but only the SKU heading at index 3 is filled
// in.
QString fullHeader()
{
    QStringList f(40);
    f[3] = QStringLiteral("Händler-SKU");
    return f.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
}

// Adds report handling to the pricing rig. Each call of report() works on the rows earlier calls
// left behind, so the order of the reports in a test matters.
struct ListingsRig : PricingRig
{
    int n = 0;
    // Queues one report and evaluates it at once. The counter gives the ids L1, L2 and so on,
    // which the expected log lines quote, and also the minute of both times, so a later report is
    // also the newer one.
    void report(const QString &type, const QString &text)
    {
        ++n;
        insertRow(QStringLiteral("L%1").arg(n), type, QDateTime(QDate(2024, 5, 5), QTime(9, n)), QDateTime(QDate(2024, 5, 5), QTime(9, n, 30)), text);
        reports.ReportsAuswerten();
    }
    // The column name is put into the SQL text because an identifier cannot be bound; the SKU is
    // bound. An invalid QVariant means no row, so asking for the column "sku" itself shows whether
    // a row exists.
    QVariant col(const QString &sku, const char *column)
    {
        QSqlQuery q(dm.nerio().database());
        q.prepare(QStringLiteral("SELECT %1 FROM apiAmazonArtikel WHERE sku=?").arg(QLatin1String(column)));
        q.addBindValue(sku);
        q.exec();
        return q.next() ? q.value(0) : QVariant();
    }
    int rows() { return scalar(QStringLiteral("SELECT count(*) FROM apiAmazonArtikel")).toInt(); }
};
} // namespace

// Each test builds its own rig, so no test depends on rows or log entries of another.
class TestPricing : public QObject
{
    Q_OBJECT

private slots:
    // 25 never-priced listings: 20, then the other 5 and the 15 priced first; "d" and NULL never asked.
    void batchesOfTwenty()
    {
        // L01 has two offers on purpose: the second is cheaper (9.00 in total against 15.40), so a
        // search for the minimum would be noticed.
        PricingRig r(R"({"L01": [{"listingPrice": "12.50", "shipping": "2.90"}, {"listingPrice": "9.00", "shipping": "0.00"}]})");
        // Two digits with a leading zero, L01 to L25, keep text order and number order the same.
        for (int i = 1; i <= 25; ++i)
            r.listing(QStringLiteral("L%1").arg(i, 2, 10, QLatin1Char('0')));
        r.listing(QStringLiteral("GELOESCHT"), QStringLiteral("d"));
        // A null variant of type QString is bound as SQL NULL, which differs from an empty text.
        r.listing(QStringLiteral("OHNE"), QVariant(QMetaType::fromType<QString>()));
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        const QStringList first = r.askedSkus();
        QCOMPARE(first.size(), 20);
        QVERIFY(!first.contains(QStringLiteral("GELOESCHT")) && !first.contains(QStringLiteral("OHNE")));
        // The first offer, whatever later offers hold; unknown SKUs (ClientError) store 0 and the date.
        const QVariantList l01 = r.prices(QStringLiteral("L01"));
        QCOMPARE(l01.value(0).toDouble(), 12.5);
        // The landed price is listing price plus shipping: 12.50 + 2.90 = 15.40.
        QCOMPARE(l01.value(1).toDouble(), 15.4);
        QCOMPARE(l01.value(2).toDouble(), 2.9);
        QCOMPARE(l01.value(3).toString(), QStringLiteral("2024-05-05 10:00:00.000"));
        QVERIFY(r.entries.contains(QStringLiteral("L01 12.50 15.40 2.90")));
        // Any asked SKU other than L01 will do here, since the sandbox has offers for L01 alone.
        const QString some = first.last();
        QCOMPARE(r.prices(some).value(0).toDouble(), 0.0);
        QVERIFY(!r.prices(some).value(3).isNull());
        // The answer may remain on disk under the .enc name only; the plain XML must be gone once
        // the call returns.
        QVERIFY(QFile::exists(r.temp + QStringLiteral("getlowestofferlistingsforsku_xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("getlowestofferlistingsforsku.xml")));

        r.advance(600);
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        const QStringList second = r.askedSkus();
        QCOMPARE(second.size(), 20);
        // L21 to L25 had no place in the first request and still have no date, so they must be in
        // this one. The remaining 15 places go to listings that were already priced.
        for (int i = 21; i <= 25; ++i)
            QVERIFY(second.contains(QStringLiteral("L%1").arg(i)));
        QCOMPARE(second.mid(0, 5).size(), 5);
        QVERIFY(!second.contains(QStringLiteral("GELOESCHT")));
    }

    // The three listings reports, line by line; bad lines cost only themselves.
    void listingsReports()
    {
        ListingsRig r;
        r.report(kLite, QStringLiteral("Händler-SKU\tMenge\tPreis\tProdukt-ID\r\nA\t3\t12,50\tEAN-A\r\nB\t1\t12.50\tEAN-B\r\nKURZ\t1\t2\r\nC\t2\tabc\tEAN-C\n"));
        QCOMPARE(r.rows(), 3);
        QCOMPARE(r.col(QStringLiteral("A"), "current_price").toDouble(), 12.5);
        QCOMPARE(r.col(QStringLiteral("B"), "current_price").toDouble(), 12.5); // the money conversion
        QCOMPARE(r.col(QStringLiteral("C"), "current_price").toDouble(), 0.0);
        QCOMPARE(r.col(QStringLiteral("A"), "product_id").toString(), QStringLiteral("EAN-A"));
        QCOMPARE(r.col(QStringLiteral("A"), "quantity").toInt(), 3);
        QVERIFY(r.col(QStringLiteral("A"), "add_delete").isNull()); // only the full report sets it: not priced
        QVERIFY(r.entries.contains(QStringLiteral("Report L1, Zeile 4, SKU KURZ: Zeile hat nur 3 Felder, Zeile übergangen")));
        // The report is acknowledged although one line was skipped; a bad line does not keep it
        // open.
        QVERIFY(r.scalar(QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='L1'")).toInt() == 1);

        // This report type has just SKU and quantity and only updates: A goes from 3 to 9, NEU
        // finds no row, and B lacks its quantity field.
        r.report(kLiter, QStringLiteral("Händler-SKU\tMenge\r\nA\t9\r\nNEU\t5\r\nB\r\n"));
        QCOMPARE(r.col(QStringLiteral("A"), "quantity").toInt(), 9);
        QCOMPARE(r.rows(), 3); // NEU is not created
        QVERIFY(r.entries.contains(QStringLiteral("Report L2, Zeile 4, SKU B: Feld 1 fehlt, Zeile übergangen")));

        const QString longImage = QString(45, QLatin1Char('i'));
        r.report(kFull, fullHeader() + fullLine(QStringLiteral("A"), {{7, longImage}, {24, QString()}})
                            + fullLine(QStringLiteral("D"), {{6, QStringLiteral("32.13.2024 10:00:00 MEZ")}}) + fullHeader()
                            + fullLine(QStringLiteral("E"), {}, 39) + fullLine(QString(41, QLatin1Char('x'))));
        QCOMPARE(r.col(QStringLiteral("A"), "quantity").toInt(), 7);
        QCOMPARE(r.col(QStringLiteral("A"), "current_price").toDouble(), 12.5);
        // The local time is stored as written, without its zone name and without a shift to UTC.
        QCOMPARE(r.col(QStringLiteral("A"), "created_date").toString(), QStringLiteral("2024-05-05 10:20:30.000"));
        QCOMPARE(r.col(QStringLiteral("A"), "product_id").toString(), QStringLiteral("4006381333931"));
        QCOMPARE(r.col(QStringLiteral("A"), "Versender").toString(), QStringLiteral("Händler"));
        QCOMPARE(r.col(QStringLiteral("A"), "Haendlerversandgruppe").toString(), QStringLiteral("Standardvorlage"));
        // The 45 characters of the image text come back as 30. A text that is too long is cut and
        // its line kept, whereas the SKU of 41 characters costs its whole line.
        QCOMPARE(r.col(QStringLiteral("A"), "image_url").toString(), QString(30, QLatin1Char('i')));
        QVERIFY(!r.col(QStringLiteral("A"), "add_delete").isNull()); // empty text, not NULL: priced
        QCOMPARE(r.col(QStringLiteral("A"), "add_delete").toString(), QString());
        QVERIFY(r.col(QStringLiteral("D"), "created_date").isNull());
        QCOMPARE(r.col(QStringLiteral("D"), "quantity").toInt(), 7); // the rest of its line is stored
        QVERIFY(r.col(QStringLiteral("E"), "sku").isNull());
        // A, B and C from the first report plus D; E and the overlong SKU add none.
        QCOMPARE(r.rows(), 4);
        // one line for the report, however many lines had a text cut
        QVERIFY(r.entries.contains(QStringLiteral("Report L3: 1 Text auf Spaltenbreite gekürzt (image_url)")));
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Report L3, Zeile 5, SKU E: Zeile hat nur 39 von 40 Feldern")));
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Report L3, Zeile 6, SKU xxxx")));
        QVERIFY(r.entries.contains(QStringLiteral("Auswertung Teil 1 fertig _GET_MERCHANT_LISTINGS_DATA_")));
        QVERIFY(r.entries.contains(QStringLiteral("Auswertung fertig _GET_MERCHANT_LISTINGS_DATA_")));

        // A SKU missing from a later report keeps its row and values.
        r.report(kFull, fullHeader() + fullLine(QStringLiteral("A")));
        QCOMPARE(r.rows(), 4);
        // The 1 still comes from the very first report.
        QCOMPARE(r.col(QStringLiteral("B"), "quantity").toInt(), 1);
    }

    // SKUs are matched exactly: case look-alikes, "_" and "%" stay apart; odd characters are fine.
    void skusMatchExactly()
    {
        ListingsRig r;
        // A comparison that ignores case would mix "abc" with "ABC", a LIKE would let "a_c" and
        // "a%c" match "abc", and trimming would merge " abc" with it.
        const QStringList skus{QStringLiteral("abc"), QStringLiteral("ABC"), QStringLiteral("a_c"), QStringLiteral("a%c"),
                               QStringLiteral("Größe M/L blau"), QStringLiteral("O'Brien"), QStringLiteral(" abc")};
        QString text = QStringLiteral("Händler-SKU\tMenge\tPreis\tProdukt-ID\r\n");
        for (int i = 0; i < skus.size(); ++i)
            text += skus[i] + QStringLiteral("\t%1\t1\tP\r\n").arg(i + 1);
        r.report(kLite, text);
        QCOMPARE(r.rows(), skus.size());
        // There is no heading here, and the first line still has to count: a heading is recognised
        // by its content, not by its position.
        r.report(kLiter, QStringLiteral("abc\t100\r\n"));
        for (int i = 0; i < skus.size(); ++i)
            QCOMPARE(r.col(skus[i], "quantity").toInt(), i == 0 ? 100 : i + 1);
    }

    // The default and alignment statements on rows linked to a suite article or not.
    void alignmentStatements()
    {
        ListingsRig r;
        QSqlQuery q(r.dm.nerio().database());
        // N1 and N2 differ in VAT key and shop flag, so each rule can be seen with both outcomes.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Artikel (Artikelnummer, MWStKey, Bestand, Einkaufspreis, VerkaufspreisBrutto, ShopAmazon) "
                                      "VALUES ('N1', 3, 15, 4.5, 11.99, 1), ('N2', 1, 2, 1, 2, 0)")));
        // The rows start with values that disagree with their articles: L has the shop flag 0
        // against 1 in N1, M has 1 against 0 in N2. U points to an article number that does not
        // exist.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO apiAmazonArtikel (sku, Artikelnummer, nerio_MWStSatz, NerioShopAmazon, nerio_AmazonAufschlag) VALUES "
                                      "('L', 'N1', 19, 0, NULL), ('M', 'N2', 19, 1, 12), ('U', 'XX', 19, 1, NULL)")));
        // A report with nothing but a heading changes no listing itself, yet the alignment still
        // runs, so the values below come from the statements alone.
        r.report(kFull, fullHeader());
        auto v = [&](const char *sku, const char *c) { return r.col(QLatin1String(sku), c); };
        QCOMPARE(v("L", "nerio_Bestand").toDouble(), 15.0);
        QCOMPARE(v("L", "nerio_ek").toDouble(), 4.5);
        QCOMPARE(v("L", "nerio_VerkaufspreisBrutto").toDouble(), 11.99);
        QCOMPARE(v("L", "NerioShopAmazon").toInt(), 1);
        QCOMPARE(v("L", "nerio_MWStKey").toInt(), 3);
        QCOMPARE(v("L", "nerio_MWStSatz").toDouble(), 0.0); // VAT key 3
        // A missing surcharge is filled with 7; M below shows that an existing value is not
        // overwritten.
        QCOMPARE(v("L", "nerio_AmazonAufschlag").toDouble(), 7.0);
        QCOMPARE(v("M", "NerioShopAmazon").toInt(), 0); // recomputed from the article
        QCOMPARE(v("M", "nerio_AmazonAufschlag").toDouble(), 12.0); // a value the suite set stays
        QCOMPARE(v("M", "nerio_MWStSatz").toDouble(), 19.0);
        QCOMPARE(v("U", "NerioShopAmazon").toInt(), 0);
        QCOMPARE(v("U", "nerio_ek").toDouble(), 0.0);
        QVERIFY(v("U", "nerio_MWStKey").isNull());
        QCOMPARE(v("U", "item_condition").toString(), QStringLiteral("11"));
        QCOMPARE(v("U", "expedited_shipping").toString(), QStringLiteral("N"));
        QCOMPARE(v("U", "Artikelnummer").toString(), QStringLiteral("XX")); // never written
        // Pins the number of statements, so adding or removing one has to be reflected here.
        QCOMPARE(ArticleTable::alignmentStatements().size(), size_t(30));
        // aligned rows are not written again: the suite's users wait for no lock and no trigger fires
        auto written = [&q] {
            // SQLite's total_changes() counts rows written since the connection was opened, so it
            // must be asked on the connection that align() uses. A row updated to the value it
            // already has counts too, which is why the statements must leave aligned rows out in
            // their WHERE clause.
            q.exec(QStringLiteral("SELECT total_changes()"));
            return q.next() ? q.value(0).toLongLong() : -1;
        };
        const qint64 before = written();
        ArticleTable(r.dm).align();
        QCOMPARE(written(), before);
        QVERIFY(q.exec(QStringLiteral("UPDATE Artikel SET Bestand=16 WHERE Artikelnummer='N1'")));
        // Taken after the UPDATE of the article, which itself counts as one change; otherwise the
        // difference would be 2.
        const qint64 changedOne = written();
        ArticleTable(r.dm).align();
        QCOMPARE(written(), changedOne + 1); // the one row whose stock changed
        QCOMPARE(v("L", "nerio_Bestand").toDouble(), 16.0);
    }

    // The N-th database access of a listings evaluation fails; after a clean pass the rows equal a clean run's.
    void everyDatabaseFaultIsRecovered()
    {
        // Covers an update of an existing row (10001), two new rows, and a price with a decimal
        // comma.
        const QString full = fullHeader() + fullLine(QStringLiteral("10001")) + fullLine(QStringLiteral("10002"), {{4, QStringLiteral("3,99")}})
                             + fullLine(QStringLiteral("NEU"), {{5, QStringLiteral("2")}});
        const DatabaseFaultResult faults = forEachDatabaseFault<ListingsRig>({
            .makeRig =
                [&] {
                    auto r = std::make_unique<ListingsRig>();
                    QSqlQuery(r->dm.nerio().database())
                        .exec(QStringLiteral("INSERT INTO Artikel (Artikelnummer, MWStKey, Bestand, ShopAmazon) VALUES ('10001', 1, 5, 1)"));
                    r->listing(QStringLiteral("10001"));
                    // Links the listing to its article so that the alignment has stock and shop
                    // flag to copy, and faults during that part are covered too.
                    QSqlQuery(r->dm.nerio().database()).exec(QStringLiteral("UPDATE apiAmazonArtikel SET Artikelnummer='10001' WHERE sku='10001'"));
                    r->insertRow(QStringLiteral("F"), kFull, QDateTime(QDate(2024, 5, 5), QTime(9, 0)), QDateTime(QDate(2024, 5, 5), QTime(9, 1)), full);
                    return r;
                },
            .work = [](ListingsRig &r) { r.reports.ReportsAuswerten(); },
            .recover = [](ListingsRig &r) { r.reports.ReportsAuswerten(); },
            .snapshot =
                [](ListingsRig &r) {
                    // "add_delete IS NULL" is selected because it separates NULL from an empty
                    // text, the difference that decides about pricing. ReportACK shows whether the
                    // report itself was finished.
                    return tableRows(r.dm.nerio().database(),
                                     QStringLiteral("SELECT sku, quantity, current_price, created_date, NerioShopAmazon, nerio_Bestand, "
                                                    "add_delete IS NULL FROM apiAmazonArtikel ORDER BY sku"))
                           + tableRows(r.dm.nerio().database(), QStringLiteral("SELECT ReportACK FROM apiAmazonReportList WHERE ReportID='F'"));
                },
        });
        // Three listings and one report row.
        QCOMPARE(faults.clean.size(), 4);
        const int injected = faults.injected;
        // Guards against a run that passes because hardly any fault was injected.
        QVERIFY(injected > 10);
        qInfo("listings: %d database faults injected, all recovered", injected);
    }

    // No listing to ask for (before the first listings report, or only deleted ones): no request at all.
    void noSkuNoRequest()
    {
        PricingRig r;
        r.listing(QStringLiteral("GELOESCHT"), QStringLiteral("d"));
        // Compares with the count before the call, so requests the rig may already have recorded
        // do not matter.
        const int before = r.actions().size();
        // Having nothing to ask for counts as success, not as an error.
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        QCOMPARE(r.actions().size(), before);
        QVERIFY(r.entries.isEmpty());
    }

    // Lowest offers, by the step and by the catch-up between the steps: the N-th database access fails; after the
    // next run every SKU has its price once.
    void lowestOffersRecoverFromEveryFault()
    {
        // Both offers of L2 land at 9.00 (9.00 + 0.00 and 8.00 + 1.00), so the stored listing
        // price 9 shows that the first was taken. L3 has no offers and ends with zeros and a date.
        const QByteArray offers = R"({"L1": [{"listingPrice": "12.50", "shipping": "2.90"}],
                                      "L2": [{"listingPrice": "9.00", "shipping": "0.00"}, {"listingPrice": "8.00", "shipping": "1.00"}]})";
        const struct
        {
            const char *name;
            std::function<void(Pricing &)> work;
        } passes[] = {{"step 9", [](Pricing &p) { p.AmzGetLowestOfferListings(); }}, {"catch-up", [](Pricing &p) { p.PreiseNachholen(); }}};
        for (const auto &pass : passes) {
            // Used as work and as recovery, so each entry point has to repair its own interrupted
            // run.
            const auto run = [&pass](PricingRig &r) { pass.work(r.pricing); };
            const DatabaseFaultResult faults = forEachDatabaseFault<PricingRig>({
                .makeRig =
                    [&] {
                        auto r = std::make_unique<PricingRig>(offers);
                        for (const char *sku : {"L1", "L2", "L3"})
                            r->listing(QLatin1String(sku));
                        return r;
                    },
                .work = run,
                .recover = run,
                .snapshot =
                    [](PricingRig &r) {
                        // Only the presence of a date is compared, not its value.
                        return tableRows(r.dm.nerio().database(),
                                         QStringLiteral("SELECT sku, lowestprice, lowestprice_landing, lowestprice_shipment, "
                                                        "lowestprice_date IS NOT NULL FROM apiAmazonArtikel ORDER BY sku"));
                    },
            });
            QCOMPARE(faults.clean, (QStringList{"L1|12.5|15.4|2.9|1", "L2|9|9|0|1", "L3|0|0|0|1"}));
            const int injected = faults.injected;
            QVERIFY2(injected > 2, pass.name);
            qInfo("lowest offers (%s): %d database faults injected, all recovered", pass.name, injected);
        }
    }

    // The documented answer: namespace redefined on Product, the first offer, the log line.
    void documentedAnswer()
    {
        PricingRig r;
        r.listing(QStringLiteral("SKU2468"));
        QDomDocument doc;
        QVERIFY(doc.setContent(mwsFixture("scaleleap-GetLowestOfferListingsForSKUResponse-docs-SellerSKU-attr.xml")));
        // Parses and stores the answer without sending a request, so the test depends on the XML
        // alone.
        r.pricing.store(MwsPricing::read(doc, r.log));
        // 24.69 + 3.99 = 28.68. mid(0, 3) leaves out the date.
        QCOMPARE(r.prices(QStringLiteral("SKU2468")).mid(0, 3), (QVariantList{24.69, 28.68, 3.99}));
        QVERIFY(r.entries.contains(QStringLiteral("SKU2468 24.69 28.68 3.99")));
    }

    // Amounts are numbers, bound; a SKU is matched exactly; a quote in it is harmless; a result without
    // SKU or with an amount that is no number changes no row.
    void hostileAndOddResults()
    {
        PricingRig r;
        // "A" and "a" differ only in case, the empty SKU would catch a result that has none, and
        // "50%_x" holds both LIKE wildcards.
        for (const char *sku : {"A", "a", "O'Brien", "B", "", "50%_x"})
            r.listing(QLatin1String(sku));
        QDomDocument doc;
        QVERIFY(doc.setContent(mwsFixture("own-lowest-offers-hostile-and-odd.xml")));
        r.pricing.store(MwsPricing::read(doc, r.log));
        QVERIFY(r.prices(QStringLiteral("A")).value(0).isNull()); // prices untouched,
        QVERIFY(!r.prices(QStringLiteral("A")).value(3).isNull()); // dated as asked: the rotation moves on
        QVERIFY(r.prices(QStringLiteral("a")).value(3).isNull());
        QVERIFY(r.prices(QStringLiteral("B")).value(3).isNull());
        QVERIFY(r.prices(QString()).value(3).isNull());
        // 5.00 + 2.50 = 7.50, stored under the SKU with the quote because the value is bound.
        QCOMPARE(r.prices(QStringLiteral("O'Brien")).mid(0, 3), (QVariantList{5.0, 7.5, 2.5}));
        QCOMPARE(r.prices(QStringLiteral("50%_x")).mid(0, 3), (QVariantList{0.0, 0.0, 0.0}));
        // One unreadable amount is enough to drop all three, even though 1.00 and 0.00 could be
        // read. The raw texts are logged.
        QVERIFY(r.entries.contains(QStringLiteral("Preis nicht lesbar für SKU A: 1.00 1;-- 0.00")));
        QVERIFY(r.entries.contains(QStringLiteral("Ergebnis ohne SellerSKU übergangen")));
    }

    // Amounts that are no price (not a number, infinite, absurd, negative) are read as unreadable: prices kept,
    // the row dated as asked; a result for a SKU that was not asked changes nothing.
    void amountsThatAreNoPrice_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::newRow("NaN") << QStringLiteral("NaN");
        QTest::newRow("inf") << QStringLiteral("inf");
        // 1e308 still fits into a double, so a successful conversion alone does not make a price;
        // the size has to be checked as well.
        QTest::newRow("1e308") << QStringLiteral("1e308");
        QTest::newRow("negative") << QStringLiteral("-5.00");
        QTest::newRow("empty") << QString();
    }
    void amountsThatAreNoPrice()
    {
        QFETCH(QString, amount);
        PricingRig r;
        r.listing(QStringLiteral("S08"));
        r.listing(QStringLiteral("OTHER"));
        // A single arg() replaces every %1, so landed and listing price both get the odd amount
        // while shipping stays readable. OTHER carries a valid 9.00, so nothing but its not being
        // asked for can keep it out.
        const QString answer = QStringLiteral(
            "<GetLowestOfferListingsForSKUResponse><GetLowestOfferListingsForSKUResult SellerSKU=\"S08\" status=\"Success\">"
            "<Product><LowestOfferListings><LowestOfferListing><Price><LandedPrice><Amount>%1</Amount></LandedPrice>"
            "<ListingPrice><Amount>%1</Amount></ListingPrice><Shipping><Amount>0.00</Amount></Shipping></Price>"
            "</LowestOfferListing></LowestOfferListings></Product></GetLowestOfferListingsForSKUResult>"
            "<GetLowestOfferListingsForSKUResult SellerSKU=\"OTHER\" status=\"Success\"><Product><LowestOfferListings>"
            "<LowestOfferListing><Price><LandedPrice><Amount>9.00</Amount></LandedPrice><ListingPrice><Amount>9.00</Amount>"
            "</ListingPrice><Shipping><Amount>0.00</Amount></Shipping></Price></LowestOfferListing></LowestOfferListings>"
            "</Product></GetLowestOfferListingsForSKUResult></GetLowestOfferListingsForSKUResponse>")
                                   .arg(amount);
        QDomDocument doc;
        QVERIFY(doc.setContent(answer));
        // The second argument names the SKUs that were asked for; results for others are logged
        // and skipped.
        r.pricing.store(MwsPricing::read(doc, r.log), {QStringLiteral("S08")});
        QVERIFY(r.prices(QStringLiteral("S08")).value(0).isNull());
        QVERIFY(!r.prices(QStringLiteral("S08")).value(3).isNull());
        // Only the start is compared, as the rest of the line depends on the amount of the data
        // row.
        QVERIFY(r.capture.anyStartsWith(QStringLiteral("Preis nicht lesbar für SKU S08: ")));
        QVERIFY(r.prices(QStringLiteral("OTHER")).value(0).isNull()); // not asked: nothing stored
        QVERIFY(r.prices(QStringLiteral("OTHER")).value(3).isNull());
        QVERIFY(r.entries.contains(QStringLiteral("Ergebnis für nicht angefragte SKU übergangen: OTHER")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPricing)
#include "tst_pricing.moc"
