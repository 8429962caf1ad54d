#pragma once

// The statements of the feeds subsystem (SQL Server and SQLite side by side) and the checks both its parts use.
#include "mws/MwsClient.h"
#include "storage/SqlDialect.h"

#include <QByteArray>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

namespace FeedStatements {
using Sql = SqlPair;

inline QString lines(std::initializer_list<const char *> parts)
{
    QStringList l;
    for (const char *p : parts)
        l << QString::fromUtf8(p);
    return l.join(QLatin1Char('\n'));
}

// Links each row to the delivery note of its suite order once; an order without a delivery note yet
// leaves its rows as they are (no row written).
inline const Sql kLinkDeliveryNote{
    QStringLiteral("UPDATE ImportAmazon SET ImportAmazon.ReferenzLieferschein = Auftrag.ReferenzLieferschein from ImportAmazon, "
                   "Auftrag WHERE ImportAmazon.ReferenzAuftrag=Auftrag.Nummerkomplett AND ImportAmazon.ReferenzLieferschein is null "
                   "AND Auftrag.ReferenzLieferschein is not null"),
    QStringLiteral("UPDATE ImportAmazon SET ReferenzLieferschein = Auftrag.ReferenzLieferschein FROM Auftrag "
                   "WHERE ImportAmazon.ReferenzAuftrag=Auftrag.Nummerkomplett AND ImportAmazon.ReferenzLieferschein is null "
                   "AND Auftrag.ReferenzLieferschein is not null")};
// The shipping data of the delivery note into every linked row, confirmed ones too; a row that already
// holds the same values is not rewritten (letter case counts). The suite's texts are cut to the widths of the
// staging columns (%1: Paketdienst, %2: Paketnummer): one long carrier name must not stop every row's copy.
inline const Sql kCopyShipping{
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
// Shipments whose ship date cannot be right (more than a day ahead, before the purchase day): they wait for
// the suite's correction; the same conditions as the selection of shipments to confirm otherwise.
inline const Sql kImplausibleShipDates{
    lines({"SELECT TOP 100 ID, OrderID, Lieferversand FROM ImportAmazon", "WHERE OrderStatus<>'Shipped' AND OrderStatus<>'Cancelled'",
           "AND ReferenzLieferschein is not null AND BuyerEmail is not null AND Paketdienst is not null",
           "AND ShipmentSended IS NULL AND Lieferversand is not null",
           "AND (Lieferversand > DATEADD(day, 1, GETDATE()) OR Lieferversand < CAST(PurchaseDate AS date))"}),
    lines({"SELECT ID, OrderID, Lieferversand FROM ImportAmazon", "WHERE OrderStatus<>'Shipped' AND OrderStatus<>'Cancelled'",
           "AND ReferenzLieferschein is not null AND BuyerEmail is not null AND Paketdienst is not null",
           "AND ShipmentSended IS NULL AND Lieferversand is not null",
           "AND (Lieferversand > strftime('%Y-%m-%d %H:%M:%f', :PServerNow, '+1 day') OR Lieferversand < date(PurchaseDate)) LIMIT 100"})};
inline const Sql kStampShipped{QStringLiteral("UPDATE ImportAmazon SET ShipmentSended=:PNow WHERE ShipmentSended IS NULL AND ID IN (%1)"), {}};

// Rows of the last 455 days (server clock) whose suite order carries exactly one invoice number.
inline const Sql kInvoiceNumbers{
    QStringLiteral("SELECT ImportAmazon.ID, MIN(Rechnung.Nummerkomplett) AS Nummerkomplett FROM ImportAmazon JOIN Rechnung ON "
                   "Rechnung.ReferenzAuftragbest=ImportAmazon.ReferenzAuftrag WHERE ImportAmazon.ReferenzAuftrag IS NOT NULL AND "
                   "ImportAmazon.ReferenzRechnung IS NULL AND ImportAmazon.ErstelltDatum>(GETDATE()-455) GROUP BY ImportAmazon.ID "
                   "HAVING COUNT(DISTINCT Rechnung.Nummerkomplett)=1"),
    QStringLiteral("SELECT ImportAmazon.ID, MIN(Rechnung.Nummerkomplett) AS Nummerkomplett FROM ImportAmazon JOIN Rechnung ON "
                   "Rechnung.ReferenzAuftragbest=ImportAmazon.ReferenzAuftrag WHERE ImportAmazon.ReferenzAuftrag IS NOT NULL AND "
                   "ImportAmazon.ReferenzRechnung IS NULL AND ImportAmazon.ErstelltDatum>strftime('%Y-%m-%d %H:%M:%f', :PServerNow, "
                   "'-455 days') GROUP BY ImportAmazon.ID HAVING COUNT(DISTINCT Rechnung.Nummerkomplett)=1")};
inline const Sql kStoreInvoiceNumber{
    QStringLiteral("UPDATE ImportAmazon SET ReferenzRechnung=:PRechnung WHERE ID=:PID AND ReferenzRechnung IS NULL"), {}};

inline const Sql kWaitingUploads{
    lines({"SELECT TOP 100 ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "IsAmazonInvoiced, ReferenzLieferschein, ",
           "ReferenzAuftrag, RechnungFeedID", "FROM ImportAmazon", "WHERE ReferenzRechnung IS NOT NULL AND RechnungGesendet IS NULL",
           "ORDER BY ErstelltDatum DESC"}),
    lines({"SELECT ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "IsAmazonInvoiced, ReferenzLieferschein, ",
           "ReferenzAuftrag, RechnungFeedID", "FROM ImportAmazon", "WHERE ReferenzRechnung IS NOT NULL AND RechnungGesendet IS NULL",
           "ORDER BY ErstelltDatum DESC LIMIT 100"})};
// Rows waiting for an upload whose invoice (same order, same number) has been uploaded already.
inline const Sql kUploadedSiblings{
    QStringLiteral("SELECT w.ID, w.ReferenzRechnung, s.RechnungGesendet, s.RechnungFeedID, s.RechnungFeedResult FROM ImportAmazon w "
                   "JOIN ImportAmazon s ON s.OrderID=w.OrderID AND s.ReferenzRechnung=w.ReferenzRechnung WHERE w.ReferenzRechnung "
                   "IS NOT NULL AND w.RechnungGesendet IS NULL AND s.RechnungGesendet IS NOT NULL AND s.RechnungFeedID IS NOT NULL"),
    {}};
inline const Sql kTakeOver{QStringLiteral("UPDATE ImportAmazon SET RechnungGesendet=:PSent, RechnungFeedID=:PFeedID, "
                                   "RechnungFeedResult=:PResult WHERE ID=:PID AND RechnungGesendet IS NULL"),
                    {}};
inline const Sql kStoreUpload{QStringLiteral("UPDATE ImportAmazon SET RechnungGesendet=:PNow, RechnungFeedID=:PFeedID WHERE "
                                      "OrderID=:POrderID AND ReferenzRechnung=:PRechnung AND RechnungGesendet IS NULL"),
                       {}};

inline const Sql kWaitingResults{
    lines({"SELECT TOP 50 ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "RechnungFeedID, RechnungFeedResult",
           "FROM ImportAmazon", "WHERE RechnungFeedID IS NOT NULL AND RechnungFeedResult IS NULL", "ORDER BY RechnungGesendet"}),
    lines({"SELECT ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "RechnungFeedID, RechnungFeedResult",
           "FROM ImportAmazon", "WHERE RechnungFeedID IS NOT NULL AND RechnungFeedResult IS NULL", "ORDER BY RechnungGesendet LIMIT 50"})};
inline const Sql kStoreResult{QStringLiteral("UPDATE ImportAmazon SET RechnungFeedResult=:PResult WHERE RechnungFeedID=:PFeedID AND "
                                      "RechnungFeedResult IS NULL"),
                       {}};


inline QString value(const QSqlRecord &r, const char *column)
{
    return r.value(QLatin1String(column)).toString();
}

inline bool hasControl(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// An invoice number names a file and goes into FeedOptions.
inline bool usableInvoiceNumber(const QString &n)
{
    for (const char *bad : {"/", "\\", ":", ";", "="})
        if (n.contains(QLatin1String(bad)))
            return false;
    return !n.trimmed().isEmpty() && !hasControl(n);
}

// An answer that asking again will not change: a 4xx about this request. Not the account's credentials
// (401/403 concern every row), not throttling, not a result still being prepared.
inline bool refusedForGood(const MwsResult &r)
{
    if (r.status < 400 || r.status >= 500 || r.status == 401 || r.status == 403 || r.status == 429)
        return false;
    for (const char *transient : {"RequestThrottled", "QuotaExceeded", "FeedProcessingResultNotReady"})
        if (r.body.contains(transient))
            return false;
    return true;
}

inline QString waitText(int hours)
{
    return hours == 0 ? QStringLiteral("nächster Versuch beim nächsten Durchlauf")
                      : QStringLiteral("nächster Versuch in %1 Stunde%2").arg(hours).arg(hours == 1 ? QString() : QStringLiteral("n"));
}

// A complete PDF: "%PDF-" at the start, "%%EOF" at the end (blanks and line ends may follow).
inline bool completePdf(const QByteArray &bytes)
{
    if (!bytes.startsWith("%PDF-"))
        return false;
    qsizetype end = bytes.size();
    while (end > 0 && (bytes.at(end - 1) == ' ' || bytes.at(end - 1) == '\t' || bytes.at(end - 1) == '\r'
                       || bytes.at(end - 1) == '\n' || bytes.at(end - 1) == '\0'))
        --end;
    return QByteArrayView(bytes.constData(), end).endsWith("%%EOF");
}

inline bool usableOrderId(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char(';')) && !id.contains(QLatin1Char('=')) && !hasControl(id);
}
} // namespace FeedStatements
