/*
 * Holds the table layouts as data and turns them into SQL text for SQLite or SQL Server. Builder
 * functions describe the tables, two accessors keep them in lists built once, and createTable
 * renders a definition column by column through columnType. TDatabaseChecker uses the lists to
 * create missing tables in an embedded database and then applies sqliteIndexes. The same columns
 * also appear in its upgrade statements, so names, types and widths have to agree in both places,
 * or a new file and an upgraded database would differ.
 */
#include "storage/TableDefinitions.h"

namespace TableDefinitions {

namespace {
using T = Type;
// Gives the fourth value of a column entry a readable name. It marks the columns that
// sqlServerStatements adds by ALTER TABLE, which createTable can leave out on request. Where the
// type has no width, a 0 fills the size position so that the flag can follow.
constexpr bool Upgrade = true;

// No primary key is declared and the indexes on OrderID and OrderItemID are not unique, so the
// schema itself does not stop an order item from being stored twice. Code that inserts has to look
// for an existing row first if it wants one row per item.
Table importAmazon()
{
    // The widths take effect in the embedded database too, through the triggers made from them:
    // ShipPostalCode holds 10 characters, and an eleventh makes the whole insert fail.
    // ReferenzAuftrag, ReferenzLieferschein, Paketdienst, Paketnummer and Artikelnummer are as
    // wide as their counterparts in the suite tables, so values can be copied across without being
    // cut.
    return {"ImportAmazon",
            {{"ID", T::Guid},
             {"OrderID", T::Text, 100},
             {"OrderItemID", T::Text, 100},
             {"PurchaseDate", T::DateTime},
             {"PaymentsDate", T::DateTime},
             {"BuyerEmail", T::Text, 100},
             {"BuyerName", T::Text, 100},
             {"BuyerPhoneNumber", T::Text, 100},
             {"SKU", T::Text, 100},
             {"ProductName", T::LongText},
             {"QuantityPurchased", T::Float},
             {"OrderCurrency", T::Text, 10},
             {"ItemPrice", T::Float},
             {"ItemTax", T::Float},
             {"ShippingPrice", T::Float},
             {"ShippingTax", T::Float},
             {"ShipServiceLevel", T::Text, 100},
             {"RecipientName", T::Text, 100},
             {"ShipAddress1", T::Text, 100},
             {"ShipAddress2", T::Text, 100},
             {"ShipAddress3", T::Text, 100},
             {"ShipCity", T::Text, 100},
             {"ShipState", T::Text, 100},
             {"ShipPostalCode", T::Text, 10},
             {"ShipCountry", T::Text, 10},
             {"ShipPhoneNumber", T::Text, 100},
             {"DeliveryStartDate", T::DateTime},
             {"DeliveryEndDate", T::DateTime},
             {"DeliveryTimeZone", T::Text, 100},
             {"DeliveryInstructions", T::Text, 100},
             {"ErstelltDatum", T::DateTime},
             {"VerarbeitetDatum", T::DateTime},
             {"Nachname", T::Text, 40},
             {"Vorname", T::Text, 40},
             {"Kundennummer", T::Text, 13},
             {"ReferenzAuftrag", T::Text, 10},
             {"Artikelnummer", T::Text, 25},
             {"KostenAmazon", T::Float},
             {"SettlementID", T::Text, 100},
             {"ReferenzLieferschein", T::Text, 10},
             {"Lieferversand", T::DateTime},
             {"Paketdienst", T::Text, 30},
             {"Paketnummer", T::Text, 200},
             {"AcknowledgmentXML", T::LongText},
             {"AcknowledgmentSended", T::DateTime},
             {"ShipmentXML", T::LongText},
             {"ShipmentSended", T::DateTime},
             {"LastUpdateDate", T::DateTime},
             {"OrderStatus", T::Text, 50},
             {"BuyerAddressFieldOne", T::Text, 100},
             {"BuyerAddressFieldTwo", T::Text, 100},
             {"BuyerCity", T::Text, 100},
             {"BuyerState", T::Text, 100},
             {"BuyerPostalCode", T::Text, 10},
             {"BuyerCountryCode", T::Text, 10},
             {"LieferNachname", T::Text, 40},
             {"LieferVorname", T::Text, 40},
             {"LieferadresseID", T::Int},
             {"Fulfillment", T::Text, 10},
             {"LieferanschriftDaten", T::LongText},
             {"LieferanschriftBild", T::Text, 255},
             {"IsPrime", T::Int},
             {"IsPremiumOrder", T::Bit, 0, Upgrade},
             {"FulfillmentMethod", T::Text, 50, Upgrade},
             {"EarliestShipDate", T::DateTime},
             {"LatestShipDate", T::DateTime},
             {"EarliestDeliveryDate", T::DateTime},
             {"LatestDeliveryDate", T::DateTime},
             {"IsBusinessOrder", T::Bit, 0, Upgrade},
             {"IsAmazonInvoiced", T::Bit, 0, Upgrade},
             {"ShippingDiscount", T::Float, 0, Upgrade},
             {"ReferenzRechnung", T::Text, 10, Upgrade},
             {"RechnungGesendet", T::DateTime, 0, Upgrade},
             {"RechnungFeedID", T::Text, 25, Upgrade},
             {"RechnungFeedResult", T::Text, 25, Upgrade}},
            {}};
}

// The sku is indexed but not a key, so duplicates are possible as far as the schema goes. It is 40
// wide, as in apiAmazonTempFBA and apiAmazonBestand, while ImportAmazon takes 100: an SKU of 41 to
// 100 characters fits an order row but none of these three tables.
Table apiAmazonArtikel()
{
    // The one-character columns, such as product_id_type, add_delete and use_fixed_price, are
    // text, not numbers or bits. Comparisons should therefore use strings, and a longer word is
    // refused.
    return {"apiAmazonArtikel",
            {{"sku", T::Text, 40},
             {"product_id", T::Text, 50},
             {"product_id_type", T::Text, 1},
             {"item_condition", T::Text, 2},
             {"articletitle", T::Text, 255},
             {"articledescription", T::LongText},
             {"offer_number", T::Text, 30},
             {"current_price", T::Float},
             {"quantity", T::Int},
             {"created_date", T::DateTime},
             {"image_url", T::Text, 30},
             {"marketplace_offer", T::Text, 5},
             {"item_note", T::Text, 255},
             {"asin1", T::Text, 15},
             {"asin2", T::Text, 15},
             {"asin3", T::Text, 15},
             {"will_ship_internationally", T::Text, 2},
             {"expedited_shipping", T::Text, 2},
             {"add_delete", T::Text, 1},
             {"imported_date", T::DateTime},
             {"lowestprice", T::Float},
             {"lowestprice_date", T::DateTime},
             {"Artikelnummer", T::Text, 25},
             {"lowestprice_landing", T::Float},
             {"lowestprice_shipment", T::Float},
             {"NerioShopAmazon", T::Int},
             {"NeuerPreis", T::Float},
             {"NeuerBestand", T::Int},
             {"BestandPreisSenden", T::Int},
             {"BestandPreisGesendet", T::DateTime},
             {"nerio_Bestand", T::Float},
             {"nerio_BestandMinMeldung", T::Float},
             {"nerio_BestandMaxMeldung", T::Float},
             {"min_price", T::Float},
             {"max_price", T::Float},
             {"price_offset", T::Float},
             {"Versender", T::Text, 50},
             {"fixed_price", T::Float},
             {"use_fixed_price", T::Text, 1},
             {"nerio_MWStKey", T::Int},
             {"nerio_MWStSatz", T::Float},
             {"nerio_ek", T::Float},
             {"nerio_ek_min_aufschlag", T::Float},
             {"nerio_ek_max_aufschlag", T::Float},
             {"nerio_Versandkosten", T::Float},
             {"nerio_AmazonAufschlag", T::Float},
             {"nerio_min_preis_AmazonKosten", T::Float},
             {"nerio_max_preis_AmazonKosten", T::Float},
             {"nerio_VerkaufspreisBrutto", T::Float},
             {"nerio_Preisvorschlag", T::Float},
             {"nerio_PreisVersandkosten", T::Float},
             {"nerio_PreisInclVersandkosten", T::Float},
             {"fulfillment_latency", T::Int},
             {"PrimeVersand", T::Int},
             {"Haendlerversandgruppe", T::Text, 100, Upgrade}},
            {}};
}

// ReportTEXT is a LongText because it has no width to check, so a report body of several megabytes
// is not refused by the triggers. ReportID has an ordinary index for look-ups, which does not
// enforce uniqueness.
Table apiAmazonReportList()
{
    return {"apiAmazonReportList",
            {{"ReportID", T::Text, 50},
             {"ReportType", T::Text, 50},
             {"ReportRequestID", T::Text, 50},
             {"ReportAvailable", T::DateTime},
             {"ReportACK", T::Bit},
             {"ReportACKDate", T::DateTime},
             {"ReportGeholt", T::DateTime},
             {"ReportSetACK", T::DateTime},
             {"ReportTEXT", T::LongText}},
            {}};
}

Table apiAmazonSettings()
{
    return {"apiAmazonSettings",
            {{"merchantID", T::Text, 50},
             {"marketplaceID", T::Text, 50},
             {"accessKeyID", T::Text, 50},
             {"secretAccessKey", T::Text, 100},
             {"ApplicationName", T::Text, 50},
             {"ApplicationVersion", T::Text, 25},
             {"BestandsmeldungenAutomatischADA", T::Int},
             {"SF_Name", T::Text, 30},
             {"SF_AddressLine1", T::Text, 180},
             {"SF_AddressLine2", T::Text, 60},
             {"SF_AddressLine3", T::Text, 60},
             {"SF_DistrictOrCounty", T::Text, 30},
             {"SF_Email", T::Text, 50},
             {"SF_City", T::Text, 30},
             {"SF_StateOrProvinceCode", T::Text, 30},
             {"SF_PostalCode", T::Text, 30},
             {"SF_CountryCode", T::Text, 2},
             {"SF_Phone", T::Text, 30},
             {"AuftragsanlageEinstellung", T::LongText}},
            {}};
}

// Rows are looked up by shipmentitemid and by orderitemid, each with its own index.
// ShippingDiscount has no default: a row inserted without it holds NULL until the next
// datenbankcheck sets 0, so readers must cope with NULL in between.
Table apiAmazonTempFBA()
{
    return {"apiAmazonTempFBA",
            {{"shipmentitemid", T::Text, 100},
             {"orderid", T::Text, 100},
             {"orderitemid", T::Text, 100},
             {"shipmentid", T::Text, 100},
             {"sku", T::Text, 40},
             {"quantityshipped", T::Float},
             {"itemprice", T::Float},
             {"shippingprice", T::Float},
             {"ShippingDiscount", T::Float, 0, Upgrade}},
            {}};
}

// The program's own memory across restarts (storage/KeptState).
Table apiAmazonZustand()
{
    // Schluessel is marked NOT NULL as well as being the key, because SQLite, unlike SQL Server,
    // accepts NULL in a primary key that is not an INTEGER. The layout repeats the CREATE TABLE in
    // sqlServerStatements and must change together with it.
    return {"apiAmazonZustand",
            {{"Schluessel", T::Text, 100, false, true}, {"Wert", T::LongText}, {"Geaendert", T::DateTime}},
            {QStringLiteral("Schluessel")}};
}

// The stock levels the program sent to Amazon, one row per SKU (feeds/StockTable).
Table apiAmazonBestand()
{
    // With sku as primary key a second insert for the same SKU fails, so a new level has to
    // replace or update the existing row. As with apiAmazonZustand, the SQL Server form is written
    // out separately in sqlServerStatements.
    return {"apiAmazonBestand",
            {{"sku", T::Text, 40, false, true},
             {"Menge", T::Int},
             {"FeedID", T::Text, 50},
             {"MessageID", T::Int},
             {"Gesendet", T::DateTime},
             {"Ergebnis", T::Text, 255}},
            {QStringLiteral("sku")}};
}

// Defines the suite's tables for an embedded database, where no suite has created them. On SQL
// Server TDatabaseChecker does not create these; it only adds the columns marked Upgrade.
// Nummerkomplett, ReferenzAuftragbest and Artikelnummer are named in sqliteIndexes, so renaming
// one here would make its index fail. ShopBezeichnung must stay the primary key, because the
// foreign keys of ShopZB and ShopImportierteArtikel refer to it and need a unique parent column of
// the same width, 25.
std::vector<Table> makeSuite()
{
    return {
        {"Auftrag", {{"Nummerkomplett", T::Text, 10}, {"ReferenzLieferschein", T::Text, 10}}, {}, true},
        {"Lieferschein",
         {{"Nummerkomplett", T::Text, 10},
          {"Versanddatum", T::DateTime},
          {"Paketdienst", T::Text, 30},
          {"Paketnummer", T::Text, 200}},
         {},
         true},
        {"Rechnung", {{"Nummerkomplett", T::Text, 10}, {"ReferenzAuftragbest", T::Text, 10}}, {}, true},
        {"Artikel",
         {{"Artikelnummer", T::Text, 25},
          {"MWStKey", T::Int},
          {"Bestand", T::Float},
          {"Einkaufspreis", T::Float},
          {"VerkaufspreisBrutto", T::Float},
          {"ShopAmazon", T::Int},
          {"VarianteVonAN", T::Text, 25, Upgrade},
          {"GurtmassWerte", T::Text, 250, Upgrade},
          {"Gurtmass", T::Float, 0, Upgrade},
          {"WaWiAB", T::Int, 0, Upgrade}},
         {},
         true},
        {"sysdat", {{"KuerzelRechnung", T::Text, 10}}, {}, true},
        {"Zahlenformatierung", {{"ID", T::Int}}, {}, true},
        {"AuftragImportShopEinstellungen",
         {{"ShopBezeichnung", T::Text, 25, false, true},
          {"Shop_ID", T::Int, 0, Upgrade},
          {"AutomatischerImport", T::Int, 0, Upgrade},
          {"ApiUserName", T::Text, 100, Upgrade},
          {"ApiPassword", T::Text, 100, Upgrade},
          {"Sonstige_Einstellungen", T::LongText, 0, Upgrade},
          {"DefaultZahlungsbedingung", T::Int, 0, Upgrade}},
         {QStringLiteral("ShopBezeichnung")},
         true},
    };
}
} // namespace

// A table added to this list is created in embedded databases and also gets the width triggers,
// which are built from this list alone. SQL Server needs its own CREATE TABLE in
// sqlServerStatements.
const std::vector<Table> &stagingTables()
{
    // Built on the first call and kept until the program ends, so references and pointers into it
    // stay valid. C++ guarantees that simultaneous first calls build it only once.
    static const std::vector<Table> tables{importAmazon(), apiAmazonArtikel(), apiAmazonReportList(),
                                           apiAmazonSettings(), apiAmazonTempFBA(), apiAmazonZustand(),
                                           apiAmazonBestand()};
    return tables;
}

const std::vector<Table> &suiteTables()
{
    static const std::vector<Table> tables = makeSuite();
    return tables;
}

// Returns a pointer into the static lists, which the caller must not delete, or null for an
// unknown name. Case is ignored, so "importamazon" finds ImportAmazon, but a name with a prefix
// such as "dbo.ImportAmazon" does not match. Staging tables are searched first and would win if a
// name were in both lists.
const Table *find(const QString &name)
{
    for (const auto *list : {&stagingTables(), &suiteTables()})
        for (const Table &t : *list)
            if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
                return &t;
    return nullptr;
}

// Only Text uses the size, so such a column needs a positive one: with 0 the result would be
// NVARCHAR(0), which SQL Server rejects.
QString columnType(const Column &c, Dialect d)
{
    const bool lite = d == Dialect::Sqlite;
    switch (c.type) {
    // SQLite does not enforce the number, but it keeps the declared type as written.
    // createMissingEmbeddedTables reads it back from there to build the width triggers, so this
    // form must still match its pattern.
    case Type::Text: return QStringLiteral("NVARCHAR(%1)").arg(c.size);
    // sqliteStatements makes the same exchange of NVARCHAR(MAX) for TEXT, so a column gets the
    // same type whether it was created with the table or added later.
    case Type::LongText: return lite ? QStringLiteral("TEXT") : QStringLiteral("NVARCHAR(MAX)");
    case Type::Float: return QStringLiteral("FLOAT");
    case Type::DateTime: return QStringLiteral("DATETIME");
    case Type::Bit: return QStringLiteral("BIT");
    case Type::Int: return lite ? QStringLiteral("INTEGER") : QStringLiteral("INT");
    // SQLite has no GUID type. Under the name UNIQUEIDENTIFIER the column would get numeric
    // affinity, whereas TEXT keeps the value as a string.
    case Type::Guid: return lite ? QStringLiteral("TEXT") : QStringLiteral("UNIQUEIDENTIFIER");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new type is not handled.
    return {};
}

// For apiAmazonZustand in SQLite the result is "CREATE TABLE apiAmazonZustand (Schluessel
// NVARCHAR(100) NOT NULL, Wert TEXT, Geaendert DATETIME, PRIMARY KEY (Schluessel))". It contains
// no IF NOT EXISTS, so the caller must check for the table first. Names are written unquoted and
// must be plain identifiers.
QString createTable(const Table &t, Dialect d, bool includeUpgradeColumns)
{
    QStringList cols;
    for (const Column &c : t.columns) {
        // Leaving these out gives the table as it stands before the upgrade statements have run.
        if (c.addedByUpgrade && !includeUpgradeColumns)
            continue;
        cols << QLatin1String(c.name) + QLatin1Char(' ') + columnType(c, d)
                    + (c.notNull ? QStringLiteral(" NOT NULL") : QString());
    }
    // The key is a clause of its own after the columns, which allows more than one column. It has
    // to be part of the CREATE, because SQLite cannot add a primary key afterwards.
    if (!t.primaryKey.isEmpty())
        cols << QStringLiteral("PRIMARY KEY (") + t.primaryKey.join(QStringLiteral(", ")) + QLatin1Char(')');
    return QStringLiteral("CREATE TABLE ") + QLatin1String(t.name) + QStringLiteral(" (")
           + cols.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Six of these indexes are also in sqlServerStatements under the same names, so whichever path
// runs first creates them and the other finds them. The remaining five, on ReferenzAuftrag and on
// the suite tables, are made only for the embedded database.
QStringList sqliteIndexes()
{
    // SQLite keeps index names unique across the whole database and IF NOT EXISTS compares only
    // the name. An index whose columns change therefore needs a new name, or existing files keep
    // the old one.
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_OrderItemID ON ImportAmazon (OrderItemID)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_OrderID ON ImportAmazon (OrderID)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_ImportAmazon_ReferenzAuftrag ON ImportAmazon (ReferenzAuftrag)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_apiAmazonArtikel_sku ON apiAmazonArtikel (sku)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_apiAmazonReportList_ReportID ON apiAmazonReportList (ReportID)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_apiAmazonTempFBA_shipmentitemid ON apiAmazonTempFBA (shipmentitemid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_apiAmazonTempFBA_orderitemid ON apiAmazonTempFBA (orderitemid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_Rechnung_ReferenzAuftragbest ON Rechnung (ReferenzAuftragbest)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_Lieferschein_Nummerkomplett ON Lieferschein (Nummerkomplett)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_Auftrag_Nummerkomplett ON Auftrag (Nummerkomplett)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS IX_Artikel_Artikelnummer ON Artikel (Artikelnummer)"),
    };
}

} // namespace TableDefinitions
