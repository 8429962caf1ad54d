/*
 * Builds and runs the SQL that reads and writes the rows of apiAmazonArtikel, in one text for SQL
 * Server and one for SQLite. A row is found by its exact SKU; exactSku writes that condition and
 * appendSku supplies the matching number of values, so the two must change together. Price
 * requests take a batch of SKUs and end in storeLowestPrice or stampAsked, both of which date the
 * row. Report lines go through known, the quantity updates, addListing or writeFullLine, and align
 * then fills empty columns and copies values from Artikel. Prepared statements are kept by TDM2
 * and must be finished after each use.
 */
#include "pricing/ArticleTable.h"

#include "storage/Query.h"
#include "storage/TDM2.h"

#include <QSqlRecord>

namespace {
const QString kTable = QStringLiteral("apiAmazonArtikel");

// Exact SKU match: letter case, blanks, "_" and "%" count (no LIKE). On SQL Server the first comparison lets
// the index on sku seek under the column's own collation; the binary one and the lengths (= ignores trailing
// blanks) make it exact. The SKU is bound once per mark, as the column's own type (value: "?" or ":PSku" for an
// NVARCHAR column, a CAST for the others), so the lengths compare alike on every type.
QString exactSku(bool sqlServer, const QString &value = QStringLiteral("?"))
{
    // The value stands three times in the SQL Server text and once in the SQLite one, whose =
    // compares text byte for byte by default. For a stored "A1" and a given "a1 ", a
    // case-insensitive first comparison holds, but the binary one fails on the letter. For "A1 "
    // both comparisons hold, and only the lengths, 4 bytes against 6 in an NVARCHAR column, tell
    // them apart.
    return sqlServer ? QStringLiteral("sku=%1 AND sku=%1 COLLATE Latin1_General_BIN2 AND DATALENGTH(sku)=DATALENGTH(%1)").arg(value)
                     : QStringLiteral("sku=?");
}
// Adds one value for each mark exactSku writes. Its marks come last in the UPDATE texts, so this
// is called after the column values are in the list.
void appendSku(QVariantList &values, const QString &sku, bool sqlServer)
{
    for (int i = 0; i < (sqlServer ? 3 : 1); ++i)
        values << sku;
}

// The first text is for SQL Server, the second for SQLite. The SKU has a name here and not a
// position, so one bind by name serves both texts although SQL Server's holds it three times. The
// clock is the database server's own GETDATE() on one side and :PServerNow on the other.
SqlPair storePriceSql(const QString &value)
{
    return {QStringLiteral("update apiAmazonArtikel set lowestprice=:PListing, lowestprice_landing=:PLanded, "
                           "lowestprice_shipment=:PShipping, lowestprice_date=GETDATE() WHERE ")
                + exactSku(true, value),
            QStringLiteral("update apiAmazonArtikel set lowestprice=:PListing, lowestprice_landing=:PLanded, "
                           "lowestprice_shipment=:PShipping, lowestprice_date=:PServerNow WHERE sku=:PSku")};
}

// A result that cannot be read still dates the row as asked (prices unchanged), so the rotation moves on.
SqlPair stampAskedSql(const QString &value)
{
    return {QStringLiteral("update apiAmazonArtikel set lowestprice_date=GETDATE() WHERE ") + exactSku(true, value),
            QStringLiteral("update apiAmazonArtikel set lowestprice_date=:PServerNow WHERE sku=:PSku")};
}

// The rows the catch-up asks for: never asked, or not for StaleAfterHours, oldest first.
const SqlPair kStaleBatch{
    QStringLiteral("SELECT TOP 20 sku FROM apiAmazonArtikel WHERE add_delete<>'d' AND (lowestprice_date IS NULL OR "
                   "lowestprice_date < DATEADD(hour, -%1, GETDATE())) ORDER BY lowestprice_date")
        .arg(ArticleTable::StaleAfterHours),
    QStringLiteral("SELECT sku FROM apiAmazonArtikel WHERE add_delete<>'d' AND (lowestprice_date IS NULL OR "
                   "lowestprice_date < strftime('%Y-%m-%d %H:%M:%f', :PServerNow, '-%1 hours')) ORDER BY lowestprice_date LIMIT 20")
        .arg(ArticleTable::StaleAfterHours)};

// Uses positional marks, unlike the two price statements, because known binds by index through a
// prepared statement.
SqlPair findSkuSql(const QString &value)
{
    return {QStringLiteral("SELECT sku FROM apiAmazonArtikel WHERE ") + exactSku(true, value),
            QStringLiteral("SELECT sku FROM apiAmazonArtikel WHERE sku=?")};
}

// The text columns of a full-report line, in the order they are set, and the fields they come from.
const ArticleTable::FullText kFullTexts[] = {{"product_id", 22},  {"Haendlerversandgruppe", 39}, {"articletitle", 0},
                               {"offer_number", 2}, {"image_url", 7},             {"marketplace_offer", 8},
                               {"item_note", 11},   {"item_condition", 12},       {"asin1", 16},
                               {"asin2", 17},       {"asin3", 18},                {"will_ship_internationally", 19},
                               {"expedited_shipping", 20}, {"add_delete", 24},    {"articledescription", 1},
                               {"product_id_type", 9},     {"Versender", 26}};

// The values the default statements give an empty column (the line sets the listing attributes itself).
const struct
{
    // The value is SQL text placed directly in the INSERT, not a bound value, so a text default
    // would need its own quotes. Each pair has to agree with the statement for the same column in
    // alignmentStatements, for example 7 for nerio_AmazonAufschlag; otherwise a new row and an
    // older row with an empty column would end up with different defaults.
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
QString fullStatement(bool update, bool withDate, bool sqlServer, const QString &value = QStringLiteral("?"))
{
    // This order is the order of the values a caller passes to writeFullLine. The three columns
    // here and the 17 texts make 20 marks, or 21 with created_date.
    QStringList columns{QStringLiteral("quantity"), QStringLiteral("current_price"), QStringLiteral("imported_date")};
    for (const ArticleTable::FullText &t : kFullTexts)
        columns << QLatin1String(t.column);
    // Left out when the date did not convert, so an update keeps the created_date the row already
    // has.
    if (withDate)
        columns << QStringLiteral("created_date");
    // The separator carries the marks: columns a and b become "a=?, b=? WHERE", the last mark
    // coming from the text after the join. With a date, an update binds 22 values on SQLite and 24
    // on SQL Server, where the SKU counts three times.
    if (update)
        return QStringLiteral("UPDATE apiAmazonArtikel SET ") + columns.join(QStringLiteral("=?, ")) + QStringLiteral("=? WHERE ")
               + exactSku(sqlServer, value);
    columns << QStringLiteral("sku");
    QStringList marks;
    // Runs before the defaults are added, so only the columns up to sku get a mark: 21, or 22 with
    // a date. The SKU needs no CAST here, since an INSERT converts it to the column's type and
    // nothing is compared.
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    // A new row gets at once the defaults the statements after the report would give its empty columns, so
    // they need not rewrite every new row (the statements still run, for the rows made before).
    for (const auto &d : kNewRowDefaults) {
        // Column and value must be added in the same step, or the two lists would no longer line
        // up.
        columns << QLatin1String(d.column);
        marks << QLatin1String(d.value);
    }
    return QStringLiteral("INSERT INTO apiAmazonArtikel (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
           + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

// Lists the statements whose text is built in this source, once for each way the SKU can be cast,
// so that they can be gone through without a database whose column has that type. A new statement
// or a new cast has to be added here by hand. The texts of lowestPriceBatch and addListing come
// from TDM2 and are not included.
QList<SqlPair> ArticleTable::sqlCatalogue()
{
    QList<SqlPair> all;
    // the SKU as an NVARCHAR, NCHAR and VARCHAR column takes it
    for (const QString &as : {QStringLiteral("?"), QStringLiteral("CAST(? AS nchar(40))"),
                              QStringLiteral("CAST(? COLLATE Latin1_General_CI_AS AS varchar(8000))"),
                              QStringLiteral("CAST(? COLLATE Latin1_General_CI_AS AS char(40))")}) {
        // The price statements bind the SKU by name, so the mark inside the cast is renamed for
        // them: CAST(? AS nchar(40)) becomes CAST(:PSku AS nchar(40)). The others keep the
        // positional form.
        QString named = as;
        named.replace(QLatin1Char('?'), QStringLiteral(":PSku"));
        all << storePriceSql(named) << stampAskedSql(named) << findSkuSql(as);
        all.append({QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, imported_date=? WHERE ") + exactSku(true, as),
                    QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, imported_date=? WHERE ") + exactSku(false)});
        all.append({QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, current_price=?, imported_date=? WHERE ") + exactSku(true, as),
                    QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, current_price=?, imported_date=? WHERE ") + exactSku(false)});
        // False and true for both flags give the four variants that writeFullLine chooses from.
        for (bool update : {false, true})
            for (bool withDate : {false, true})
                all.append({fullStatement(update, withDate, true, as), fullStatement(update, withDate, false)});
    }
    for (const SqlPair &s : alignmentStatements())
        all << s;
    all << kStaleBatch;
    return all;
}

QString ArticleTable::skuAs(const QString &mark) const
{
    // The wrapped mark still contains the given mark once, so a cast does not change how many
    // values must be bound.
    const QString typed = m_dm.columnWidths().asColumnType(kTable, QStringLiteral("sku"), mark);
    return typed.isEmpty() ? mark : typed; // a type the program cannot serve exactly was logged at the configuration run
}

bool ArticleTable::skuFits(const QString &sku) const
{
    return m_dm.columnWidths().fits(kTable, QStringLiteral("sku"), sku);
}

const std::vector<ArticleTable::FullText> &ArticleTable::fullTexts()
{
    // Copied from the array once, on the first call. A position in this list is the index
    // fitFullText expects, and it also fixes where the text stands among the values of
    // writeFullLine.
    static const std::vector<FullText> texts(std::begin(kFullTexts), std::end(kFullTexts));
    return texts;
}

// The order counts in places. nerio_MWStKey is copied from Artikel before nerio_MWStSatz is set
// from it, so an article whose key has just become 3 gets rate 0 in the same run; the other way
// round it would have to wait for the next one. Each statement touches only rows that still need
// it, so running the list again changes nothing that is already right.
const std::vector<SqlPair> &ArticleTable::alignmentStatements()
{
    // same takes SQL written once for both systems, join takes a pair where the UPDATE with a
    // second table or the NULL-safe comparison has to be written differently.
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
        // Only the rows whose value differs (NULL counts as a value): rewriting every row after each report would
        // lock the whole table the suite's users wait on and fire every trigger on it. SQLite allows no qualified
        // column in SET and names the joined table only in FROM; its IS NOT compares NULL-safe, SQL Server's
        // EXISTS (... EXCEPT ...) does.
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_MWStKey = Artikel.MWStKey FROM apiAmazonArtikel, Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer "
             "AND EXISTS (SELECT apiAmazonArtikel.nerio_MWStKey EXCEPT SELECT Artikel.MWStKey)",
             "UPDATE apiAmazonArtikel SET nerio_MWStKey=Artikel.MWStKey FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer AND apiAmazonArtikel.nerio_MWStKey IS NOT Artikel.MWStKey"),
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_Bestand=Artikel.Bestand FROM apiAmazonArtikel, Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer "
             "AND EXISTS (SELECT apiAmazonArtikel.nerio_Bestand EXCEPT SELECT Artikel.Bestand)",
             "UPDATE apiAmazonArtikel SET nerio_Bestand=Artikel.Bestand FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer AND apiAmazonArtikel.nerio_Bestand IS NOT Artikel.Bestand"),
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_ek=Artikel.Einkaufspreis FROM apiAmazonArtikel, Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer "
             "AND EXISTS (SELECT apiAmazonArtikel.nerio_ek EXCEPT SELECT Artikel.Einkaufspreis)",
             "UPDATE apiAmazonArtikel SET nerio_ek=Artikel.Einkaufspreis FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer AND apiAmazonArtikel.nerio_ek IS NOT Artikel.Einkaufspreis"),
        join("UPDATE apiAmazonArtikel SET apiAmazonArtikel.nerio_VerkaufspreisBrutto=Artikel.VerkaufspreisBrutto FROM "
             "apiAmazonArtikel, Artikel WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer "
             "AND EXISTS (SELECT apiAmazonArtikel.nerio_VerkaufspreisBrutto EXCEPT SELECT Artikel.VerkaufspreisBrutto)",
             "UPDATE apiAmazonArtikel SET nerio_VerkaufspreisBrutto=Artikel.VerkaufspreisBrutto FROM Artikel "
             "WHERE apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer "
             "AND apiAmazonArtikel.nerio_VerkaufspreisBrutto IS NOT Artikel.VerkaufspreisBrutto"),
        // 1 for the suite's Amazon articles, 0 for the others: each row written only when it changes (set to 0 and
        // back to 1, every Amazon article was rewritten twice).
        join("update apiAmazonArtikel set NerioShopAmazon=0 WHERE (NerioShopAmazon IS NULL OR NerioShopAmazon<>0) AND NOT EXISTS "
             "(SELECT 1 FROM Artikel WHERE Artikel.Artikelnummer=apiAmazonArtikel.Artikelnummer AND Artikel.ShopAmazon=1)",
             "update apiAmazonArtikel set NerioShopAmazon=0 WHERE NerioShopAmazon IS NOT 0 AND NOT EXISTS "
             "(SELECT 1 FROM Artikel WHERE Artikel.Artikelnummer=apiAmazonArtikel.Artikelnummer AND Artikel.ShopAmazon=1)"),
        join("update apiAmazonArtikel set apiAmazonArtikel.NerioShopAmazon=1 FROM apiAmazonArtikel, Artikel WHERE "
             "apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer AND Artikel.ShopAmazon=1 "
             "AND (apiAmazonArtikel.NerioShopAmazon IS NULL OR apiAmazonArtikel.NerioShopAmazon<>1)",
             "update apiAmazonArtikel set NerioShopAmazon=1 FROM Artikel WHERE "
             "apiAmazonArtikel.Artikelnummer=Artikel.Artikelnummer AND Artikel.ShopAmazon=1 "
             "AND apiAmazonArtikel.NerioShopAmazon IS NOT 1"),
        join("UPDATE apiAmazonArtikel SET nerio_MWStSatz=0 WHERE nerio_MWStKey=3 AND (nerio_MWStSatz IS NULL OR nerio_MWStSatz<>0)",
             "UPDATE apiAmazonArtikel SET nerio_MWStSatz=0 WHERE nerio_MWStKey=3 AND nerio_MWStSatz IS NOT 0"),
        same("update apiAmazonArtikel set NeuerBestand=0 WHERE NeuerBestand IS NULL"),
        same("update apiAmazonArtikel set NeuerPreis=0 WHERE NeuerPreis IS NULL"),
        same("update apiAmazonArtikel set nerio_Preisvorschlag=0 WHERE nerio_Preisvorschlag IS NULL"),
        same("update apiAmazonArtikel set BestandPreisSenden=0 WHERE BestandPreisSenden IS NULL"),
    };
    return statements;
}

QStringList ArticleTable::lowestPriceBatch()
{
    // The text is looked up by name in TDM2. It must return a column named sku, because skusOf
    // reads nothing else.
    return skusOf(TDM2::statement(QStringLiteral("queryArtikelGetLowest")));
}

// Gives at most 20 SKUs. Both systems sort NULL first, so rows never asked come before the oldest
// dated ones. The batch does not mark its rows: until storeLowestPrice or stampAsked dates them,
// the next call returns the same SKUs.
QStringList ArticleTable::stalePriceBatch()
{
    return skusOf(kStaleBatch);
}

QStringList ArticleTable::skusOf(const SqlPair &statement)
{
    QStringList skus;
    for (const QSqlRecord &r : Query(m_dm, statement).rows()) {
        // A NULL also becomes an empty text here and is skipped, so the list can be shorter than
        // the result.
        const QString sku = r.value(QStringLiteral("sku")).toString();
        if (!sku.isEmpty()) // an empty SKU takes no number
            skus << sku;
    }
    return skus;
}

// Prices and date are written in one statement, so a row cannot be dated without its new prices.
// The new date also takes the SKU out of stalePriceBatch for StaleAfterHours. A SKU that is not in
// the table matches no row, and nothing is inserted.
void ArticleTable::storeLowestPrice(const QString &sku, double listing, double landed, double shipping)
{
    Query(m_dm, storePriceSql(skuAs(QStringLiteral(":PSku"))))
        .bind(QStringLiteral("PListing"), listing)
        .bind(QStringLiteral("PLanded"), landed)
        .bind(QStringLiteral("PShipping"), shipping)
        .bind(QStringLiteral("PSku"), sku)
        .exec();
}

// Meant for an asked SKU that brought no usable price. If its row were left undated, it would keep
// its place at the head of stalePriceBatch, and 20 such rows would fill every batch.
void ArticleTable::stampAsked(const QString &sku)
{
    Query(m_dm, stampAskedSql(skuAs(QStringLiteral(":PSku")))).bind(QStringLiteral("PSku"), sku).exec();
}

int ArticleTable::skuWidth() const
{
    return m_dm.columnWidths().width(kTable, QStringLiteral("sku"));
}

// Answers whether a row with exactly this SKU exists. The same condition is used by the updates,
// so a SKU found here is one they will match.
bool ArticleTable::known(const QString &sku)
{
    SqlStatement &find = m_dm.prepared(findSkuSql(skuAs(QStringLiteral("?"))));
    QVariantList binds;
    appendSku(binds, sku, server());
    for (int i = 0; i < binds.size(); ++i)
        find.bind(i, binds.at(i));
    find.exec();
    // One row is enough for the answer. It is taken before finish, which gives up the result so
    // that the prepared statement can be used again.
    const bool found = find.next();
    find.finish();
    return found;
}

// Leaves current_price as it is; setQuantityAndPrice is the variant that writes it. The condition
// is built anew on each call, so it follows the column type that skuAs reports at that moment.
void ArticleTable::setQuantity(const QString &sku, int quantity, const QVariant &now)
{
    QVariantList values{quantity, now};
    appendSku(values, sku, server());
    run(QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, imported_date=? WHERE ") + exactSku(server(), skuAs(QStringLiteral("?"))),
        values);
}

void ArticleTable::setQuantityAndPrice(const QString &sku, int quantity, const QVariant &price, const QVariant &now)
{
    // Values are bound by position, so they must stand in the order of the SET columns, with the
    // SKU values behind them. Exchanging two of them could store a number in the wrong column
    // without any error.
    QVariantList values{quantity, price, now};
    appendSku(values, sku, server());
    run(QStringLiteral("UPDATE apiAmazonArtikel SET quantity=?, current_price=?, imported_date=? WHERE ")
            + exactSku(server(), skuAs(QStringLiteral("?"))),
        values);
}

// Takes the values by column name and leaves the statement to TDM2. Nothing here looks for an
// existing row with the same SKU; known answers that beforehand.
void ArticleTable::addListing(const QVariantMap &values)
{
    m_dm.appendRow(kTable, values);
}

// Fits a text to its column before it is written. The index is a position in fullTexts, 0 for
// product_id up to 16 for Versender, and not the field number of the report line; a higher one
// makes at() throw.
QVariant ArticleTable::fitFullText(std::size_t index, const QString &value)
{
    // The column data is kept between calls, since a report asks for it 17 times per line. It is
    // read again when the widths generation has changed; the check for an empty list covers the
    // first call, when the two generations could happen to be equal.
    if (m_fullColumnsGeneration != m_dm.widthsGeneration() || m_fullColumns.empty()) {
        m_fullColumns.clear();
        for (const FullText &t : fullTexts())
            m_fullColumns.push_back(m_dm.fittedColumn(kTable, QLatin1String(t.column)));
        // Set only after all columns are read. If reading one of them throws, the old number stays
        // and does not vouch for a half-filled list.
        m_fullColumnsGeneration = m_dm.widthsGeneration();
    }
    return m_dm.fitValue(m_fullColumns.at(index), value);
}

// Expects quantity, price, imported date, the 17 texts in the order of fullTexts and, only if
// withDate is set, the created date: 20 or 21 values without the SKU, which is added here.
// withDate has to match the list, because the chosen statement has one mark more with it. values
// is taken by copy, so the caller's list does not grow.
void ArticleTable::writeFullLine(const QString &sku, bool update, bool withDate, QVariantList values)
{
    // An update compares the SKU and needs it once per mark of exactSku; an insert stores it and
    // needs it once on either system.
    if (update)
        appendSku(values, sku, server());
    else
        values << sku;
    const QString as = skuAs(QStringLiteral("?"));
    // The texts depend on the cast of the SKU and on the system, so a change in either one
    // rebuilds all four.
    if (as != m_fullFor || m_fullServer != server()) { // built once per column type, not per line
        m_fullFor = as;
        m_fullServer = server();
        for (bool u : {false, true})
            for (bool d : {false, true})
                m_full[u][d] = fullStatement(u, d, m_fullServer, as);
    }
    // The flags serve as indexes: m_full[1][0] is the update without a created date.
    run(m_full[update][withDate], values);
}

// Runs the list from top to bottom. If a statement throws, the ones after it are not run; as each
// looks only for rows that still differ, a later call picks up the rest.
void ArticleTable::align()
{
    for (const SqlPair &statement : alignmentStatements())
        Query(m_dm, statement).exec();
}

// Decides both the SQL text and the number of SKU values. The two must come from the same answer,
// or marks and values would not match.
bool ArticleTable::server() const
{
    return !m_dm.dialect().isSqlite();
}

// Binds the values by position and runs the statement. toDb first turns each value into the form
// the current system stores, so callers pass the same values for both.
void ArticleTable::run(const QString &sql, const QVariantList &values)
{
    SqlStatement &q = m_dm.prepared(sql);
    const SqlDialect dialect = m_dm.dialect();
    for (int i = 0; i < values.size(); ++i)
        q.bind(i, dialect.toDb(values.at(i)));
    try {
        q.exec();
    } catch (const DbError &e) {
        // The prepared statement outlives this call, so it is finished on the failure path too
        // before the error goes on. The error gets the table's name in front, as
        // "apiAmazonArtikel: ".
        q.finish();
        throw e.withContext(kTable + QStringLiteral(": "));
    }
    q.finish();
}
