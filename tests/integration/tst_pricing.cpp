// Lowest offer listings against the MWS sandbox (in this process) and an embedded Nerio database.
#include "SandboxRig.h"

#include "pricing/Pricing.h"

#include <QDomDocument>
#include <QFile>
#include <QSqlQuery>
#include <QTest>

namespace {
QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(NERIO_FIXTURES "/mws/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

struct PricingRig : SandboxRig
{
    Pricing pricing{clock, log, dm, client};
    explicit PricingRig(const QByteArray &offers = "{}") : SandboxRig({}, {}, {{QStringLiteral("offers.json"), offers}}) {}
    void listing(const QString &sku, const QVariant &addDelete = QStringLiteral("a"))
    {
        dm.appendRow(QStringLiteral("queryApiAmazonArtikel"), {{"sku", sku}, {"add_delete", addDelete}});
    }
    QStringList askedSkus()
    {
        QStringList out;
        const QString last = actions().last();
        for (const QString &p : last.split(QLatin1Char(' ')).value(1).split(QLatin1Char('&')))
            if (p.startsWith(QStringLiteral("SellerSKUList.SellerSKU.")))
                out << QUrl::fromPercentEncoding(p.section(QLatin1Char('='), 1).toUtf8());
        return out;
    }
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
} // namespace

class TestPricing : public QObject
{
    Q_OBJECT

private slots:
    // 25 never-priced listings: 20, then the other 5 and the 15 priced first; "d" and NULL never asked.
    void batchesOfTwenty()
    {
        PricingRig r(R"({"L01": [{"listingPrice": "12.50", "shipping": "2.90"}, {"listingPrice": "9.00", "shipping": "0.00"}]})");
        for (int i = 1; i <= 25; ++i)
            r.listing(QStringLiteral("L%1").arg(i, 2, 10, QLatin1Char('0')));
        r.listing(QStringLiteral("GELOESCHT"), QStringLiteral("d"));
        r.listing(QStringLiteral("OHNE"), QVariant(QMetaType::fromType<QString>()));
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        const QStringList first = r.askedSkus();
        QCOMPARE(first.size(), 20);
        QVERIFY(!first.contains(QStringLiteral("GELOESCHT")) && !first.contains(QStringLiteral("OHNE")));
        // The first offer, whatever later offers hold; unknown SKUs (ClientError) store 0 and the date.
        const QVariantList l01 = r.prices(QStringLiteral("L01"));
        QCOMPARE(l01.value(0).toDouble(), 12.5);
        QCOMPARE(l01.value(1).toDouble(), 15.4);
        QCOMPARE(l01.value(2).toDouble(), 2.9);
        QCOMPARE(l01.value(3).toString(), QStringLiteral("2024-05-05 10:00:00.000"));
        QVERIFY(r.entries.contains(QStringLiteral("L01 12.50 15.40 2.90")));
        const QString some = first.last();
        QCOMPARE(r.prices(some).value(0).toDouble(), 0.0);
        QVERIFY(!r.prices(some).value(3).isNull());
        QVERIFY(QFile::exists(r.temp + QStringLiteral("getlowestofferlistingsforsku_xml.enc")));
        QVERIFY(!QFile::exists(r.temp + QStringLiteral("getlowestofferlistingsforsku.xml")));

        r.advance(600);
        QVERIFY(r.pricing.AmzGetLowestOfferListings());
        const QStringList second = r.askedSkus();
        QCOMPARE(second.size(), 20);
        for (int i = 21; i <= 25; ++i)
            QVERIFY(second.contains(QStringLiteral("L%1").arg(i)));
        QCOMPARE(second.mid(0, 5).size(), 5);
        QVERIFY(!second.contains(QStringLiteral("GELOESCHT")));
    }

    // The documented answer: namespace redefined on Product, the first offer, the log line.
    void documentedAnswer()
    {
        PricingRig r;
        r.listing(QStringLiteral("SKU2468"));
        QDomDocument doc;
        QVERIFY(doc.setContent(fixture("scaleleap-GetLowestOfferListingsForSKUResponse-docs-SellerSKU-attr.xml")));
        r.pricing.AmzGetLowestOfferListingsVerarbeiten(doc);
        QCOMPARE(r.prices(QStringLiteral("SKU2468")).mid(0, 3), (QVariantList{24.69, 28.68, 3.99}));
        QVERIFY(r.entries.contains(QStringLiteral("SKU2468 24.69 28.68 3.99")));
    }

    // Amounts are numbers, bound; a SKU is matched exactly; a quote in it is harmless; a result without
    // SKU or with an amount that is no number changes no row.
    void hostileAndOddResults()
    {
        PricingRig r;
        for (const char *sku : {"A", "a", "O'Brien", "B", "", "50%_x"})
            r.listing(QLatin1String(sku));
        QDomDocument doc;
        QVERIFY(doc.setContent(fixture("own-lowest-offers-hostile-and-odd.xml")));
        r.pricing.AmzGetLowestOfferListingsVerarbeiten(doc);
        QVERIFY(r.prices(QStringLiteral("A")).value(3).isNull()); // untouched: asked again next run
        QVERIFY(r.prices(QStringLiteral("a")).value(3).isNull());
        QVERIFY(r.prices(QStringLiteral("B")).value(3).isNull());
        QVERIFY(r.prices(QString()).value(3).isNull());
        QCOMPARE(r.prices(QStringLiteral("O'Brien")).mid(0, 3), (QVariantList{5.0, 7.5, 2.5}));
        QCOMPARE(r.prices(QStringLiteral("50%_x")).mid(0, 3), (QVariantList{0.0, 0.0, 0.0}));
        QVERIFY(r.entries.contains(QStringLiteral("Preis nicht lesbar für SKU A: 1.00 1;-- 0.00")));
        QVERIFY(r.entries.contains(QStringLiteral("Ergebnis ohne SellerSKU übergangen")));
    }
};

QTEST_GUILESS_MAIN(TestPricing)
#include "tst_pricing.moc"
