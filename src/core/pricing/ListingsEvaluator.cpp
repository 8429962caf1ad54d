#include "pricing/ListingsEvaluator.h"

#include "reports/FlatFileReader.h"
#include "reports/ReportConversions.h"
#include "reports/Reports.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/TDM2.h"
#include "storage/TableDefinitions.h"

#include <QHash>

#include <cmath>
#include <stdexcept>

namespace Conv = ReportConversions;

namespace {
const QString kLiter = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITER_");
const QString kLite = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_LITE_");
const QString kFull = QStringLiteral("_GET_MERCHANT_LISTINGS_DATA_");
constexpr int kBatch = 1000;   // lines per transaction
constexpr int kLogLimit = 20;  // skipped lines logged one by one

// Exact SKU match: letter case, blanks, "_" and "%" count (no LIKE). On SQL Server the first comparison lets
// the index on sku seek under the column's own collation; the binary one and the lengths (= ignores trailing
// blanks) make it exact. The SKU is bound once per mark.
const QString kExactSkuServer =
    QStringLiteral("sku=? AND sku=? COLLATE Latin1_General_BIN2 AND DATALENGTH(sku)=DATALENGTH(?)");
const SqlPair kFindSku{QStringLiteral("SELECT sku FROM apiAmazonArtikel WHERE ") + kExactSkuServer,
                       QStringLiteral("SELECT sku FROM apiAmazonArtikel WHERE sku=?")};
QString exactSku(bool sqlServer)
{
    return sqlServer ? kExactSkuServer : QStringLiteral("sku=?");
}
void appendSku(QVariantList &values, const QString &sku, bool sqlServer)
{
    for (int i = 0; i < (sqlServer ? 3 : 1); ++i)
        values << sku;
}

struct FullText
{
    const char *column;
    int field;
};
// The text columns of a full-report line, in the order they are set.
const FullText kFullTexts[] = {{"product_id", 22},  {"Haendlerversandgruppe", 39}, {"articletitle", 0},
                               {"offer_number", 2}, {"image_url", 7},             {"marketplace_offer", 8},
                               {"item_note", 11},   {"item_condition", 12},       {"asin1", 16},
                               {"asin2", 17},       {"asin3", 18},                {"will_ship_internationally", 19},
                               {"expedited_shipping", 20}, {"add_delete", 24},    {"articledescription", 1},
                               {"product_id_type", 9},     {"Versender", 26}};

// The values the default statements give an empty column (the line sets the listing attributes itself).
const struct
{
    const char *column, *value;
} kNewRowDefaults[] = {{"nerio_PreisVersandkosten", "0"},   {"nerio_PreisInclVersandkosten", "0"},
                       {"nerio_ek", "0"},                   {"nerio_ek_min_aufschlag", "0"},
                       {"nerio_ek_max_aufschlag", "0"},     {"nerio_AmazonAufschlag", "7"},
                       {"nerio_min_preis_AmazonKosten", "0"}, {"nerio_max_preis_AmazonKosten", "0"},
                       {"price_offset", "0"},               {"nerio_Preisvorschlag", "0"},
                       {"use_fixed_price", "0"},            {"fixed_price", "0"},
                       {"nerio_Versandkosten", "0"},        {"nerio_BestandMinMeldung", "0"},
                       {"nerio_BestandMaxMeldung", "0"},    {"NeuerBestand", "0"},
                       {"NeuerPreis", "0"},                 {"BestandPreisSenden", "0"}};

// INSERT or UPDATE of a full-report line: quantity, current_price, imported_date, the texts, created_date
// (unless it did not convert), the SKU last.
QString fullStatement(bool update, bool withDate, bool sqlServer)
{
    QStringList columns{QStringLiteral("quantity"), QStringLiteral("current_price"), QStringLiteral("imported_date")};
    for (const FullText &t : kFullTexts)
        columns << QLatin1String(t.column);
    if (withDate)
        columns << QStringLiteral("created_date");
    if (update)
        return QStringLiteral("UPDATE apiAmazonArtikel SET ") + columns.join(QStringLiteral("=?, ")) + QStringLiteral("=? WHERE ")
               + exactSku(sqlServer);
    columns << QStringLiteral("sku");
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    // A new row gets at once the defaults the statements after the report would give its empty columns, so
    // they need not rewrite every new row (the statements still run, for the rows made before).
    for (const auto &d : kNewRowDefaults) {
        columns << QLatin1String(d.column);
        marks << QLatin1String(d.value);
    }
    return QStringLiteral("INSERT INTO apiAmazonArtikel (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
           + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

int wholeNumber(const QString &t) { return int(std::lround(Conv::numberLenient(t))); }

// Statements that keep every row of a report in one place.
struct Batch
{
    SqlConnection &db;
    int lines = 0;
    bool open = false;
    void line()
    {
        if (!open) {
            db.begin();
            open = true;
            lines = 0;
        }
        if (++lines >= kBatch)
            commit();
    }
    void commit()
    {
        if (open) {
            open = false;
            db.commit();
        }
    }
    ~Batch()
    {
        if (open) {
            try {
                db.rollback();
            } catch (const std::exception &) {
                // the connection is gone: so is the transaction
            }
        }
    }
};
} // namespace

const std::vector<SqlPair> &ListingsEvaluator::alignmentStatements()
{
    auto same = [](const char *sql) { return SqlPair{QString::fromLatin1(sql), QString()}; };
    auto join = [](const char *sqlServer, const char *sqlite) {
        return SqlPair{QString::fromLatin1(sqlServer), QString::fromLatin1(sqlite)};
    };
    static const std::vector<SqlPair> statements{
        same("UPDATE apiAmazonArtikel SET nerio_PreisVersandkosten=0 WHERE nerio_PreisVersandkosten is null"),
        same("UPDATE apiAmazonArtikel SET nerio_PreisInclVersandkosten=0 WHERE nerio_PreisInclVersandkosten is null"),
        same("UPDATE apiAmazonArtikel SET nerio_ek=0 WHERE nerio_ek is null"),
        same("UPDATE apiAmazonArtikel SET nerio_ek_min_aufschlag=0 WHERE nerio_ek_min_aufschlag is null"),
        same("UPDATE apiAmazonArtikel SET nerio_ek_max_aufschlag=0 WHERE nerio_ek_max_aufschlag is null"),
        same("UPDATE apiAmazonArtikel SET nerio_AmazonAufschlag=7 WHERE nerio_AmazonAufschlag is null"),
        same("UPDATE apiAmazonArtikel SET nerio_min_preis_AmazonKosten=0 WHERE nerio_min_preis_AmazonKosten is null"),
        same("UPDATE apiAmazonArtikel SET nerio_max_preis_AmazonKosten=0 WHERE nerio_max_preis_AmazonKosten is null"),
        same("UPDATE apiAmazonArtikel SET product_id_type='1' WHERE product_id_type is null"),
        same("UPDATE apiAmazonArtikel SET item_condition='11' WHERE item_condition is null"),
        same("UPDATE apiAmazonArtikel SET will_ship_internationally='7' WHERE will_ship_internationally is null"),
        same("UPDATE apiAmazonArtikel SET expedited_shipping='N' WHERE expedited_shipping is null"),
        same("UPDATE apiAmazonArtikel SET price_offset=0 where price_offset is null"),
        same("UPDATE apiAmazonArtikel SET nerio_Preisvorschlag=0 where nerio_Preisvorschlag is null"),
        same("UPDATE apiAmazonArtikel SET use_fixed_price=0 where use_fixed_price is null"),
        same("UPDATE apiAmazonArtikel SET fixed_price=0 where fixed_price is null"),
        same("UPDATE apiAmazonArtikel SET nerio_Versandkosten=0 where nerio_Versandkosten is null"),
        same("UPDATE apiAmazonArtikel SET nerio_BestandMinMeldung=0 where nerio_BestandMinMeldung is null"),
        same("UPDATE apiAmazonArtikel SET nerio_BestandMaxMeldung=0 where nerio_BestandMaxMeldung is null"),
        // SQLite allows no qualified column in SET and names the joined table only in FROM.
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_MWStKey = Artikel.MWStKey FROM apiAmazonArtikel, Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer",
             "UPDATE apiAmazonArtikel SET nerio_MWStKey=Artikel.MWStKey FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer"),
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_Bestand=Artikel.Bestand FROM apiAmazonArtikel, Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer",
             "UPDATE apiAmazonArtikel SET nerio_Bestand=Artikel.Bestand FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer"),
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_ek=Artikel.Einkaufspreis FROM apiAmazonArtikel, Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer",
             "UPDATE apiAmazonArtikel SET nerio_ek=Artikel.Einkaufspreis FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer"),
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_VerkaufspreisBrutto=Artikel.VerkaufspreisBrutto FROM "
             "apiAmazonArtikel, Artikel WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer",
             "UPDATE apiAmazonArtikel SET nerio_VerkaufspreisBrutto=Artikel.VerkaufspreisBrutto FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer"),
        // The same effect in SQLite without rewriting rows that already hold 0.
        // Only the rows that change: rewriting every row would take a lock on the whole table the suite waits on.
        join("update apiAmazonArtikel set NerioShopAmazon=0 WHERE NerioShopAmazon IS NULL OR NerioShopAmazon<>0",
             "update apiAmazonArtikel set NerioShopAmazon=0 WHERE NerioShopAmazon IS NOT 0"),
        join("update apiAmazonArtikel set apiAmazonArtikel.NerioShopAmazon=1 FROM apiAmazonArtikel, Artikel WHERE "
             "apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer AND Artikel.ShopAmazon=1",
             "update apiAmazonArtikel set NerioShopAmazon=1 FROM Artikel WHERE "
             "apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer AND Artikel.ShopAmazon=1"),
        same("UPDATE apiAmazonArtikel SET nerio_MWStSatz=0 WHERE nerio_MWStKey=3"),
        same("update apiAmazonArtikel set NeuerBestand=0 WHERE NeuerBestand IS NULL"),
        same("update apiAmazonArtikel set NeuerPreis=0 WHERE NeuerPreis IS NULL"),
        same("update apiAmazonArtikel set nerio_Preisvorschlag=0 WHERE nerio_Preisvorschlag IS NULL"),
        same("update apiAmazonArtikel set BestandPreisSenden=0 WHERE BestandPreisSenden IS NULL"),
    };
    return statements;
}

ListingsEvaluator::ListingsEvaluator(const Clock &clock, LogBook &log, TDM2 &dm)
    : m_clock(clock), m_log(log), m_dm(dm)
{
}

void ListingsEvaluator::evaluateReport(const QString &type, const QString &reportId, const ReportText &text)
{
    m_log.writelogentry(QStringLiteral("Auswertung beginnt ") + type);
    int skipped = 0;
    auto skip = [&](const FlatRecord &r, const QString &sku, const QString &why) {
        if (++skipped <= kLogLimit)
            m_log.writelogentry(QStringLiteral("Report ") + LogBook::escaped(reportId) + QStringLiteral(", Zeile ")
                                + QString::number(r.line) + QStringLiteral(", SKU ") + LogBook::escaped(sku) + QStringLiteral(": ")
                                + why + QStringLiteral(", Zeile übergangen"));
    };
    auto note = [&](const FlatRecord &r, const QString &sku, const QString &what) {
        m_log.writelogentry(QStringLiteral("Report ") + LogBook::escaped(reportId) + QStringLiteral(", Zeile ")
                            + QString::number(r.line) + QStringLiteral(", SKU ") + LogBook::escaped(sku) + QStringLiteral(": ")
                            + LogBook::escaped(what));
    };
    const bool server = !m_dm.dialect().isSqlite();
    auto lineItem = [&](const FlatRecord &r, const QString &sku, const std::function<void()> &write) {
        oneItem(m_log, reportId, QStringLiteral("Zeile %1, SKU %2").arg(r.line).arg(sku), write);
    };
    auto known = [&](const QString &sku) {
        SqlStatement &find = m_dm.prepared(kFindSku);
        QVariantList binds;
        appendSku(binds, sku, server);
        for (int i = 0; i < binds.size(); ++i)
            find.bind(i, binds.at(i));
        find.exec();
        const bool found = find.next();
        find.finish();
        return found;
    };
    const QString table = QStringLiteral("apiAmazonArtikel");
    const int skuWidth = m_dm.columnWidths().width(table, QStringLiteral("sku"));
    // Rows are found by the exact SKU, also where the server's usual collation would fold case.
    const QString exact = exactSku(server);
    auto run = [this](const QString &sql, const QVariantList &values) {
        SqlStatement &q = m_dm.prepared(sql);
        const SqlDialect dialect = m_dm.dialect();
        for (int i = 0; i < values.size(); ++i)
            q.bind(i, dialect.toDb(values.at(i)));
        try {
            q.exec();
        } catch (const DbError &e) {
            q.finish();
            throw e.withContext(QStringLiteral("apiAmazonArtikel: "));
        }
        q.finish();
    };
    Batch batch{m_dm.nerio().sql()};
    // Formatted once for the whole report: every line stores the same moment.
    const QVariant now = m_dm.dialect().toDb(m_clock.now());

    FlatFileReader::forEachDataLine(type, text, [&](const FlatRecord &r) {
        const int skuAt = type == kFull ? 3 : 0;
        const QString sku = r.fields.value(skuAt);
        if (skuWidth > 0 && sku.size() > skuWidth) { // never cut: two listings would merge
            skip(r, sku, QStringLiteral("SKU länger als %1 Zeichen").arg(skuWidth));
            return;
        }
        if (type == kLiter) {
            if (r.fields.size() < 2)
                return skip(r, sku, QStringLiteral("Feld 1 fehlt"));
            if (!known(sku))
                return; // a SKU without a row is not this report's to create
            batch.line();
            QVariantList values{wholeNumber(r.fields.at(1)), now};
            appendSku(values, sku, server);
            lineItem(r, sku, [&] { run(QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, imported_date=? WHERE ") + exact, values); });
            return;
        }
        if (type == kLite) {
            const bool exists = known(sku);
            if (r.fields.size() < (exists ? 3 : 4))
                return skip(r, sku, QStringLiteral("Zeile hat nur %1 Felder").arg(r.fields.size()));
            QVariantMap v{{QStringLiteral("quantity"), wholeNumber(r.fields.at(1))},
                          {QStringLiteral("current_price"), Conv::moneyLenient(r.fields.at(2))},
                          {QStringLiteral("imported_date"), now}};
            batch.line();
            if (exists) {
                QVariantList values{v.value(QStringLiteral("quantity")), v.value(QStringLiteral("current_price")), now};
                appendSku(values, sku, server);
                lineItem(r, sku, [&] {
                    run(QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, current_price=?, imported_date=? WHERE ") + exact,
                        values);
                });
            } else {
                v.insert(QStringLiteral("sku"), sku);
                v.insert(QStringLiteral("product_id"), r.fields.at(3));
                lineItem(r, sku, [&] { m_dm.appendRow(QStringLiteral("queryApiAmazonArtikel"), v); });
            }
            return;
        }
        // Full report.
        if (r.fields.size() < 40)
            return skip(r, sku, QStringLiteral("Zeile hat nur %1 von 40 Feldern").arg(r.fields.size()));
        // One fixed statement per case, prepared once: a report has a hundred thousand lines.
        QVariantList values{wholeNumber(r.fields.at(5)), Conv::moneyLenient(r.fields.at(4)), now};
        for (const FullText &t : kFullTexts) {
            QString value = r.fields.at(t.field); // unchanged: an empty field is an empty text, not NULL
            if (value.isNull())
                value = QStringLiteral("");
            values << m_dm.fitValue(table, QLatin1String(t.column), value); // counted, told once for the report
        }
        bool withDate = true;
        try {
            values << m_dm.dialect().toDb(Conv::germanDate(r.fields.at(6)));
        } catch (const Conv::ConversionError &) {
            withDate = false;
            note(r, sku, QStringLiteral("created_date '") + r.fields.at(6) + QStringLiteral("' nicht lesbar, bleibt wie es war"));
        }
        batch.line();
        const bool update = known(sku);
        if (update)
            appendSku(values, sku, server);
        else
            values << sku;
        static const QString statements[2][2][2] = {
            {{fullStatement(false, false, false), fullStatement(false, false, true)},
             {fullStatement(false, true, false), fullStatement(false, true, true)}},
            {{fullStatement(true, false, false), fullStatement(true, false, true)},
             {fullStatement(true, true, false), fullStatement(true, true, true)}}};
        lineItem(r, sku, [&] { run(statements[update][withDate][!m_dm.dialect().isSqlite()], values); });
    });
    batch.commit();
    if (skipped > kLogLimit)
        m_log.writelogentry(QStringLiteral("Report ") + LogBook::escaped(reportId) + QStringLiteral(": ")
                            + QString::number(skipped - kLogLimit) + QStringLiteral(" weitere Zeilen übergangen"));
    if (type == kFull) {
        m_log.writelogentry(QStringLiteral("Auswertung Teil 1 fertig ") + type);
        Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
        for (const SqlPair &statement : alignmentStatements()) {
            cmd.setText(statement);
            cmd.execute();
        }
    }
    m_log.writelogentry(QStringLiteral("Auswertung fertig ") + type);
}

QList<SqlPair> ListingsEvaluator::sqlCatalogue()
{
    QList<SqlPair> all{kFindSku,
                       {QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, imported_date=? WHERE ") + exactSku(true),
                        QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, imported_date=? WHERE ") + exactSku(false)},
                       {QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, current_price=?, imported_date=? WHERE ") + exactSku(true),
                        QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, current_price=?, imported_date=? WHERE ") + exactSku(false)}};
    for (bool update : {false, true})
        for (bool withDate : {false, true})
            all.append({fullStatement(update, withDate, true), fullStatement(update, withDate, false)});
    for (const SqlPair &s : alignmentStatements())
        all << s;
    return all;
}
