/*
 * Runs the SQL that moves ImportAmazon rows through shipment confirmation and invoice upload. The
 * progress of a row lives in its columns: null means a step is still open, the selections look for
 * that null, and the updates that record a step repeat the test so that a value already stored
 * stays. Shipments go from delivery note and shipping data to ShipmentSended; invoices go from
 * ReferenzRechnung to RechnungGesendet with RechnungFeedID and then to RechnungFeedResult. The
 * statements are constants holding a SQL Server and a SQLite text, and the methods bind their
 * values and run them through Query.
 */
#include "feeds/FeedTable.h"

#include "storage/Query.h"
#include "storage/TDM2.h"

#include <QStringList>

namespace {
using Sql = SqlPair;

// Joins the parts with line breaks, which separate the SQL words, so a part needs no blank at its
// end.
QString lines(std::initializer_list<const char *> parts)
{
    QStringList l;
    for (const char *p : parts)
        l << QString::fromUtf8(p);
    return l.join(QLatin1Char('\n'));
}

// Links each row to the delivery note of its suite order once; an order without a delivery note yet
// leaves its rows as they are (no row written).
const Sql kLinkDeliveryNote{
    QStringLiteral("UPDATE ImportAmazon SET ImportAmazon.ReferenzLieferschein = Auftrag.ReferenzLieferschein from ImportAmazon, "
                   "Auftrag WHERE ImportAmazon.ReferenzAuftrag=Auftrag.Nummerkomplett AND ImportAmazon.ReferenzLieferschein is null "
                   "AND Auftrag.ReferenzLieferschein is not null"),
    QStringLiteral("UPDATE ImportAmazon SET ReferenzLieferschein = Auftrag.ReferenzLieferschein FROM Auftrag "
                   "WHERE ImportAmazon.ReferenzAuftrag=Auftrag.Nummerkomplett AND ImportAmazon.ReferenzLieferschein is null "
                   "AND Auftrag.ReferenzLieferschein is not null")};
// The shipping data of the delivery note into every linked row, confirmed ones too; a row that already
// holds the same values is not rewritten (letter case counts). The suite's texts are cut to the widths of the
// staging columns (%1: Paketdienst, %2: Paketnummer): one long carrier name must not stop every row's copy.
const Sql kCopyShipping{
    lines({"UPDATE ImportAmazon SET ImportAmazon.Lieferversand = [Lieferschein].[Versanddatum], ImportAmazon.Paketdienst = "
           "LEFT([Lieferschein].[Paketdienst], %1), ImportAmazon.Paketnummer = LEFT([Lieferschein].[Paketnummer], %2) "
           "FROM ImportAmazon, Lieferschein ",
           "WHERE ImportAmazon.ReferenzLieferschein=Lieferschein.Nummerkomplett AND EXISTS (SELECT ImportAmazon.Lieferversand, "
           "ImportAmazon.Paketdienst COLLATE Latin1_General_BIN2, ImportAmazon.Paketnummer COLLATE Latin1_General_BIN2 EXCEPT "
           "SELECT Lieferschein.Versanddatum, LEFT(Lieferschein.Paketdienst, %1) COLLATE Latin1_General_BIN2, "
           "LEFT(Lieferschein.Paketnummer, %2) COLLATE Latin1_General_BIN2)"}),
    lines({"UPDATE ImportAmazon SET Lieferversand = Lieferschein.Versanddatum, Paketdienst = substr(Lieferschein.Paketdienst, 1, %1), "
           "Paketnummer = substr(Lieferschein.Paketnummer, 1, %2) FROM Lieferschein ",
           "WHERE ImportAmazon.ReferenzLieferschein=Lieferschein.Nummerkomplett AND (ImportAmazon.Lieferversand IS NOT "
           "Lieferschein.Versanddatum OR ImportAmazon.Paketdienst IS NOT substr(Lieferschein.Paketdienst, 1, %1) OR "
           "ImportAmazon.Paketnummer IS NOT substr(Lieferschein.Paketnummer, 1, %2))"})};
// The one rule of a shipment waiting for its confirmation: shipped by the suite (delivery note, carrier, ship
// date), not yet confirmed, neither shipped nor cancelled at Amazon, with the buyer's data.
const QString kWaiting = lines({"FROM ImportAmazon", "WHERE OrderStatus<>'Shipped' AND OrderStatus<>'Cancelled'",
                                "AND ReferenzLieferschein is not null",
                                "AND BuyerEmail is not null AND Paketdienst is not null",
                                "AND ShipmentSended IS NULL AND Lieferversand is not null"});
// A ship date more than a day ahead or before the purchase day cannot be right: such a shipment waits for the
// suite's correction, so it cannot hold the places of the next confirmation.
const Sql kPlausibleDate{QStringLiteral("\nAND Lieferversand <= DATEADD(day, 1, GETDATE())"
                                       "\nAND (PurchaseDate IS NULL OR Lieferversand >= CAST(PurchaseDate AS date))"),
                         QStringLiteral("\nAND Lieferversand <= strftime('%Y-%m-%d %H:%M:%f', :PServerNow, '+1 day')"
                                       "\nAND (PurchaseDate IS NULL OR Lieferversand >= date(PurchaseDate))")};
// The counterpart of kPlausibleDate; change both together, or a waiting shipment is neither
// confirmed nor reported, or both. With no purchase date the second comparison is unknown, so only
// a date too far ahead is reported. Comparing with the day alone lets a ship date of 2024-01-05
// 00:00 pass for a purchase on 2024-01-05 at 15:00.
const Sql kImplausibleDate{QStringLiteral("\nAND (Lieferversand > DATEADD(day, 1, GETDATE()) OR Lieferversand < CAST(PurchaseDate AS date))"),
                           QStringLiteral("\nAND (Lieferversand > strftime('%Y-%m-%d %H:%M:%f', :PServerNow, '+1 day') "
                                          "OR Lieferversand < date(PurchaseDate))")};

// Built from kWaiting and kImplausibleDate when the program starts. Constants of one source file
// are initialised from top to bottom, so this one must stay below both.
const Sql kImplausibleShipDates{QStringLiteral("SELECT TOP 100 ID, OrderID, Lieferversand ") + kWaiting + kImplausibleDate.sqlServer,
                                QStringLiteral("SELECT ID, OrderID, Lieferversand ") + kWaiting + kImplausibleDate.sqlite
                                    + QStringLiteral(" LIMIT 100")};
// %1 takes the list of placeholders that markShipped builds. The null test keeps the first time
// stamp when an ID is passed again.
const Sql kStampShipped{QStringLiteral("UPDATE ImportAmazon SET ShipmentSended=:PNow WHERE ShipmentSended IS NULL AND ID IN (%1)"), {}};

// Rows of the last 455 days (server clock) whose suite order carries exactly one invoice number.
const Sql kInvoiceNumbers{
    QStringLiteral("SELECT ImportAmazon.ID, MIN(Rechnung.Nummerkomplett) AS Nummerkomplett FROM ImportAmazon JOIN Rechnung ON "
                   "Rechnung.ReferenzAuftragbest=ImportAmazon.ReferenzAuftrag WHERE ImportAmazon.ReferenzAuftrag IS NOT NULL AND "
                   "ImportAmazon.ReferenzRechnung IS NULL AND ImportAmazon.ErstelltDatum>(GETDATE()-455) GROUP BY ImportAmazon.ID "
                   "HAVING COUNT(DISTINCT Rechnung.Nummerkomplett)=1"),
    QStringLiteral("SELECT ImportAmazon.ID, MIN(Rechnung.Nummerkomplett) AS Nummerkomplett FROM ImportAmazon JOIN Rechnung ON "
                   "Rechnung.ReferenzAuftragbest=ImportAmazon.ReferenzAuftrag WHERE ImportAmazon.ReferenzAuftrag IS NOT NULL AND "
                   "ImportAmazon.ReferenzRechnung IS NULL AND ImportAmazon.ErstelltDatum>strftime('%Y-%m-%d %H:%M:%f', :PServerNow, "
                   "'-455 days') GROUP BY ImportAmazon.ID HAVING COUNT(DISTINCT Rechnung.Nummerkomplett)=1")};
// The null test lets a number that reached the row in the meantime win over this one.
const Sql kStoreInvoiceNumber{
    QStringLiteral("UPDATE ImportAmazon SET ReferenzRechnung=:PRechnung WHERE ID=:PID AND ReferenzRechnung IS NULL"), {}};

// At most 100 rows, newest first: with 130 waiting, the 30 oldest are left out until newer ones
// are done. Rows stand for order items, so one invoice can appear more than once.
const Sql kWaitingUploads{
    lines({"SELECT TOP 100 ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "IsAmazonInvoiced, ReferenzLieferschein, ",
           "ReferenzAuftrag, RechnungFeedID", "FROM ImportAmazon", "WHERE ReferenzRechnung IS NOT NULL AND RechnungGesendet IS NULL",
           "ORDER BY ErstelltDatum DESC"}),
    lines({"SELECT ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "IsAmazonInvoiced, ReferenzLieferschein, ",
           "ReferenzAuftrag, RechnungFeedID", "FROM ImportAmazon", "WHERE ReferenzRechnung IS NOT NULL AND RechnungGesendet IS NULL",
           "ORDER BY ErstelltDatum DESC LIMIT 100"})};
// Rows waiting for an upload whose invoice (same order, same number) has been uploaded already.
const Sql kUploadedSiblings{
    QStringLiteral("SELECT w.ID, w.ReferenzRechnung, s.RechnungGesendet, s.RechnungFeedID, s.RechnungFeedResult FROM ImportAmazon w "
                   "JOIN ImportAmazon s ON s.OrderID=w.OrderID AND s.ReferenzRechnung=w.ReferenzRechnung WHERE w.ReferenzRechnung "
                   "IS NOT NULL AND w.RechnungGesendet IS NULL AND s.RechnungGesendet IS NOT NULL AND s.RechnungFeedID IS NOT NULL"),
    {}};
// The result may still be null here. The row then shares the feed ID of its sibling, and
// kStoreResult fills both at once.
const Sql kTakeOver{QStringLiteral("UPDATE ImportAmazon SET RechnungGesendet=:PSent, RechnungFeedID=:PFeedID, "
                                   "RechnungFeedResult=:PResult WHERE ID=:PID AND RechnungGesendet IS NULL"),
                    {}};
// Matches by order and invoice number, not by ID, so one upload marks all item rows of the
// invoice.
const Sql kStoreUpload{QStringLiteral("UPDATE ImportAmazon SET RechnungGesendet=:PNow, RechnungFeedID=:PFeedID WHERE "
                                      "OrderID=:POrderID AND ReferenzRechnung=:PRechnung AND RechnungGesendet IS NULL"),
                       {}};

// COUNT of a column skips nulls, so comparing it with COUNT(*) shows whether a price or tax is
// missing. COALESCE stops missing shipping from turning the whole sum null. Items of 11.90 and
// 23.80 with 5.95 shipping on the first give a Brutto of 41.65; taxes of 1.90, 3.80 and 0.95 give
// a Steuer of 6.65.
const Sql kInvoiceTotals{
    lines({"SELECT COUNT(*) AS Zeilen, COUNT(ItemPrice) AS Preise, COUNT(ItemTax) AS Steuern,",
           "SUM(CASE WHEN ShippingPrice<>0 AND ShippingTax IS NULL THEN 1 ELSE 0 END) AS VersandOhneSteuer,",
           "SUM(ItemPrice) + SUM(COALESCE(ShippingPrice, 0)) AS Brutto, SUM(ItemTax) + SUM(COALESCE(ShippingTax, 0)) AS Steuer",
           "FROM ImportAmazon", "WHERE OrderID=:POrderID AND ReferenzRechnung=:PRechnung"}),
    {}};

// The uploads sent longest ago come first, at most 50 rows. Rows of one invoice share a feed ID,
// so the same ID can occur several times.
const Sql kWaitingResults{
    lines({"SELECT TOP 50 ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "RechnungFeedID, RechnungFeedResult",
           "FROM ImportAmazon", "WHERE RechnungFeedID IS NOT NULL AND RechnungFeedResult IS NULL", "ORDER BY RechnungGesendet"}),
    lines({"SELECT ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "RechnungFeedID, RechnungFeedResult",
           "FROM ImportAmazon", "WHERE RechnungFeedID IS NOT NULL AND RechnungFeedResult IS NULL", "ORDER BY RechnungGesendet LIMIT 50"})};
// Writes by feed ID, so one answer settles every row of that feed that has no result yet.
const Sql kStoreResult{QStringLiteral("UPDATE ImportAmazon SET RechnungFeedResult=:PResult WHERE RechnungFeedID=:PFeedID AND "
                                      "RechnungFeedResult IS NULL"),
                       {}};

const QString kItems = QStringLiteral("ImportAmazon");
} // namespace

// Keeps a reference to dm, which must therefore outlive this object, and registers the unshipped
// selection there as a named dataset.
FeedTable::FeedTable(TDM2 &dm) : m_dm(dm)
{
    dm.defineDataset({QStringLiteral("queryUnshippedOrders"), unshippedStatement(), {}, QStringLiteral("ImportAmazon")});
}

// Lists the statements this class runs, with sample numbers in place of the open markers (widths
// 30 and 200, ID 0) so that each text is complete SQL. A new statement has to be added here by
// hand.
QList<SqlPair> FeedTable::sqlCatalogue()
{
    return {unshippedStatement(), nextConfirmation(), kLinkDeliveryNote, kCopyShipping.arg(30).arg(200), kImplausibleShipDates, kStampShipped.arg(0), kInvoiceNumbers,
            kStoreInvoiceNumber, kWaitingUploads, kUploadedSiblings, kTakeOver, kStoreUpload, kWaitingResults, kStoreResult, kInvoiceTotals};
}

// Linking must come first, because the copy joins on ReferenzLieferschein: a row linked now gets
// its shipping data in the same call. The copy also covers rows linked earlier, which is how a
// corrected ship date gets through.
void FeedTable::takeOverDeliveryNotes()
{
    Query(m_dm, kLinkDeliveryNote).exec();
    const ColumnWidths &widths = m_dm.columnWidths();
    const auto widthOf = [&widths](const char *column) {
        const int w = widths.width(kItems, QLatin1String(column));
        // A column whose width is not known is cut at 4000 characters instead of at 0, which would
        // empty it.
        return qint64(w > 0 ? w : 4000);
    };
    // arg() fills the lowest marker first, in all its places, so the width of Paketdienst has to
    // come before that of Paketnummer.
    Query(m_dm, kCopyShipping.arg(widthOf("Paketdienst")).arg(widthOf("Paketnummer"))).exec();
}

// Only reads. A row keeps coming back on later calls until its date becomes plausible or it stops
// waiting.
QList<QSqlRecord> FeedTable::implausibleShipDates()
{
    return Query(m_dm, kImplausibleShipDates).rows();
}

// Builds both texts from the shared conditions. The row limit sits in different places: a top of 5
// gives "SELECT TOP 5 * FROM" for SQL Server and " LIMIT 5" at the end for SQLite. A top of 0 or
// less means no limit, an empty order no ORDER BY. Columns and order become part of the SQL text
// and are not bound, so pass fixed text only.
SqlPair FeedTable::waitingShipments(const QString &columns, const QString &order, int top)
{
    const QString tail = order.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + order;
    const QString limit = top > 0 ? QStringLiteral(" LIMIT %1").arg(top) : QString();
    return {QStringLiteral("SELECT ") + (top > 0 ? QStringLiteral("TOP %1 ").arg(top) : QString()) + columns + QLatin1Char(' ')
                + kWaiting + kPlausibleDate.sqlServer + tail,
            QStringLiteral("SELECT ") + columns + QLatin1Char(' ') + kWaiting + kPlausibleDate.sqlite + tail + limit};
}

// Has no sort order, so the database chooses which rows come when more than ShipmentsPerFeed are
// waiting.
SqlPair FeedTable::unshippedStatement()
{
    return waitingShipments(QStringLiteral("*"), QString(), ShipmentsPerFeed);
}

// The earliest ship dates come first, so old shipments are not pushed back by new ones. The two
// IDs settle equal dates, which makes the choice repeatable and keeps the items of an order next
// to each other.
SqlPair FeedTable::nextConfirmation()
{
    return waitingShipments(QStringLiteral("*"), QStringLiteral("Lieferversand, OrderID, OrderItemID"), ShipmentsPerBusyFeed);
}

// Runs the sorted selection of nextConfirmation, not the dataset the constructor registers.
QList<QSqlRecord> FeedTable::unshippedShipments()
{
    return Query(m_dm, nextConfirmation()).rows();
}

void FeedTable::markShipped(const QVariantList &ids, const QDateTime &at)
{
    // An empty list would produce "IN ()", which SQL Server rejects.
    if (ids.isEmpty())
        return;
    QStringList marks;
    // Three IDs give ":PID0, :PID1, :PID2". The binding loop below must use the same names. Each
    // ID is a parameter of its own, so the list is bounded by the number of parameters the
    // database accepts in one statement.
    for (int i = 0; i < ids.size(); ++i)
        marks << QStringLiteral(":PID%1").arg(i);
    Query q(m_dm, {kStampShipped.sqlServer.arg(marks.join(QStringLiteral(", "))), {}});
    q.bind(QStringLiteral("PNow"), at);
    for (int i = 0; i < ids.size(); ++i)
        q.bind(QStringLiteral("PID%1").arg(i), ids.at(i));
    q.exec();
}

// An order with two different invoice numbers is left out, while the same number on two Rechnung
// rows counts as one. MIN is there because the query groups by ID; with a single distinct number
// it returns exactly that one.
QList<QSqlRecord> FeedTable::invoiceNumbersToTakeOver()
{
    return Query(m_dm, kInvoiceNumbers).rows();
}

// Once stored, the row leaves invoiceNumbersToTakeOver and shows up in waitingUploads.
void FeedTable::storeInvoiceNumber(const QVariant &id, const QVariant &number)
{
    Query(m_dm, kStoreInvoiceNumber).bind(QStringLiteral("PRechnung"), number).bind(QStringLiteral("PID"), id).exec();
}

// Handle these rows before asking for waitingUploads, which returns them too, or an invoice
// already sent is offered for upload again.
QList<QSqlRecord> FeedTable::uploadedSiblings()
{
    return Query(m_dm, kUploadedSiblings).rows();
}

// Expects a row of uploadedSiblings: ID is the waiting row, the other values come from the
// uploaded one. With several siblings a waiting row occurs several times, and the first one
// applied wins.
void FeedTable::takeOverUpload(const QSqlRecord &row)
{
    Query(m_dm, kTakeOver)
        .bind(QStringLiteral("PSent"), row.value(QStringLiteral("RechnungGesendet")))
        .bind(QStringLiteral("PFeedID"), row.value(QStringLiteral("RechnungFeedID")))
        .bind(QStringLiteral("PResult"), row.value(QStringLiteral("RechnungFeedResult")))
        .bind(QStringLiteral("PID"), row.value(QStringLiteral("ID")))
        .exec();
}

QList<QSqlRecord> FeedTable::waitingUploads()
{
    return Query(m_dm, kWaitingUploads).rows();
}

// Time and feed ID are written together, which takes the rows out of waitingUploads and into
// waitingResults.
void FeedTable::storeUpload(const QString &orderId, const QString &invoice, const QVariant &feedId, const QDateTime &at)
{
    Query(m_dm, kStoreUpload)
        .bind(QStringLiteral("PNow"), at)
        .bind(QStringLiteral("PFeedID"), feedId)
        .bind(QStringLiteral("POrderID"), orderId)
        .bind(QStringLiteral("PRechnung"), invoice)
        .exec();
}

// Returns gross first, then tax, both including shipping, or nothing when the rows do not give a
// complete sum.
std::optional<std::pair<double, double>> FeedTable::invoiceTotals(const QString &orderId, const QString &invoice)
{
    const std::optional<QSqlRecord> r =
        Query(m_dm, kInvoiceTotals).bind(QStringLiteral("POrderID"), orderId).bind(QStringLiteral("PRechnung"), invoice).first();
    if (!r)
        return std::nullopt;
    const int rows = r->value(QStringLiteral("Zeilen")).toInt();
    // The query returns one record even when no row matches, so the count of 0 must be tested.
    // With 3 rows and only 2 taxes the sum would be too low without any sign of it, and shipping
    // charged without a tax value is refused for the same reason.
    if (rows == 0 || r->value(QStringLiteral("Preise")).toInt() != rows || r->value(QStringLiteral("Steuern")).toInt() != rows
        || r->value(QStringLiteral("VersandOhneSteuer")).toInt() != 0)
        return std::nullopt;
    return std::make_pair(r->value(QStringLiteral("Brutto")).toDouble(), r->value(QStringLiteral("Steuer")).toDouble());
}

QList<QSqlRecord> FeedTable::waitingResults()
{
    return Query(m_dm, kWaitingResults).rows();
}

// A second answer for the same feed changes nothing, since rows that already have a result are
// skipped.
void FeedTable::storeResult(const QString &feedId, const QString &result)
{
    Query(m_dm, kStoreResult).bind(QStringLiteral("PResult"), result).bind(QStringLiteral("PFeedID"), feedId).exec();
}
