#include "feeds/Feeds.h"

#include "feeds/FeedDocuments.h"
#include "mws/TGF.h"
#include "feeds/RetryBackOff.h"
#include "shell/BusyGate.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "shell/SafeFile.h"
#include "shell/Scheduler.h"
#include "storage/TDM2.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlRecord>

#include <stdexcept>

namespace {
using Sql = SqlPair;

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
// Shipments whose ship date cannot be right (more than a day ahead, before the purchase day): they wait for
// the suite's correction; the same conditions as the selection of shipments to confirm otherwise.
const Sql kImplausibleShipDates{
    lines({"SELECT TOP 100 ID, OrderID, Lieferversand FROM ImportAmazon", "WHERE OrderStatus<>'Shipped' AND OrderStatus<>'Cancelled'",
           "AND ReferenzLieferschein is not null AND BuyerEmail is not null AND Paketdienst is not null",
           "AND ShipmentSended IS NULL AND Lieferversand is not null",
           "AND (Lieferversand > DATEADD(day, 1, GETDATE()) OR Lieferversand < CAST(PurchaseDate AS date))"}),
    lines({"SELECT ID, OrderID, Lieferversand FROM ImportAmazon", "WHERE OrderStatus<>'Shipped' AND OrderStatus<>'Cancelled'",
           "AND ReferenzLieferschein is not null AND BuyerEmail is not null AND Paketdienst is not null",
           "AND ShipmentSended IS NULL AND Lieferversand is not null",
           "AND (Lieferversand > strftime('%Y-%m-%d %H:%M:%f', :PServerNow, '+1 day') OR Lieferversand < date(PurchaseDate)) LIMIT 100"})};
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
const Sql kStoreInvoiceNumber{
    QStringLiteral("UPDATE ImportAmazon SET ReferenzRechnung=:PRechnung WHERE ID=:PID AND ReferenzRechnung IS NULL"), {}};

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
const Sql kTakeOver{QStringLiteral("UPDATE ImportAmazon SET RechnungGesendet=:PSent, RechnungFeedID=:PFeedID, "
                                   "RechnungFeedResult=:PResult WHERE ID=:PID AND RechnungGesendet IS NULL"),
                    {}};
const Sql kStoreUpload{QStringLiteral("UPDATE ImportAmazon SET RechnungGesendet=:PNow, RechnungFeedID=:PFeedID WHERE "
                                      "OrderID=:POrderID AND ReferenzRechnung=:PRechnung AND RechnungGesendet IS NULL"),
                       {}};

const Sql kWaitingResults{
    lines({"SELECT TOP 50 ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "RechnungFeedID, RechnungFeedResult",
           "FROM ImportAmazon", "WHERE RechnungFeedID IS NOT NULL AND RechnungFeedResult IS NULL", "ORDER BY RechnungGesendet"}),
    lines({"SELECT ID, OrderID, OrderItemID, ReferenzRechnung, RechnungGesendet, ", "RechnungFeedID, RechnungFeedResult",
           "FROM ImportAmazon", "WHERE RechnungFeedID IS NOT NULL AND RechnungFeedResult IS NULL", "ORDER BY RechnungGesendet LIMIT 50"})};
const Sql kStoreResult{QStringLiteral("UPDATE ImportAmazon SET RechnungFeedResult=:PResult WHERE RechnungFeedID=:PFeedID AND "
                                      "RechnungFeedResult IS NULL"),
                       {}};

QString value(const QSqlRecord &r, const char *column)
{
    return r.value(QLatin1String(column)).toString();
}

bool hasControl(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// An invoice number names a file and goes into FeedOptions.
bool usableInvoiceNumber(const QString &n)
{
    for (const char *bad : {"/", "\\", ":", ";", "="})
        if (n.contains(QLatin1String(bad)))
            return false;
    return !n.trimmed().isEmpty() && !hasControl(n);
}

// An answer that asking again will not change: a 4xx about this request. Not the account's credentials
// (401/403 concern every row), not throttling, not a result still being prepared.
bool refusedForGood(const MwsResult &r)
{
    if (r.status < 400 || r.status >= 500 || r.status == 401 || r.status == 403 || r.status == 429)
        return false;
    for (const char *transient : {"RequestThrottled", "QuotaExceeded", "FeedProcessingResultNotReady"})
        if (r.body.contains(transient))
            return false;
    return true;
}

QString waitText(int hours)
{
    return hours == 0 ? QStringLiteral("nächster Versuch beim nächsten Durchlauf")
                      : QStringLiteral("nächster Versuch in %1 Stunde%2").arg(hours).arg(hours == 1 ? QString() : QStringLiteral("n"));
}

// A complete PDF: "%PDF-" at the start, "%%EOF" at the end (blanks and line ends may follow).
bool completePdf(const QByteArray &bytes)
{
    if (!bytes.startsWith("%PDF-"))
        return false;
    qsizetype end = bytes.size();
    while (end > 0 && (bytes.at(end - 1) == ' ' || bytes.at(end - 1) == '\t' || bytes.at(end - 1) == '\r'
                       || bytes.at(end - 1) == '\n' || bytes.at(end - 1) == '\0'))
        --end;
    return QByteArrayView(bytes.constData(), end).endsWith("%%EOF");
}

bool usableOrderId(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char(';')) && !id.contains(QLatin1Char('=')) && !hasControl(id);
}
} // namespace

Feeds::Feeds(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, TGF &tgf, const QString &tempFolder)
    : m_clock(clock), m_log(log), m_dm(dm), m_mws(mws), m_tgf(tgf), m_temp(tempFolder)
{
}

void Feeds::registerWork(Scheduler &scheduler)
{
    const auto pass = [](std::function<void()> work) {
        return [work = std::move(work)] {
            work();
            return PassResult::done();
        };
    };
    scheduler.addPass({.name = QStringLiteral("HoleFeedResults"), .order = PassOrder::HoleFeedResults, .work = pass([this] { HoleFeedResults(); })});
    scheduler.addPass({.name = QStringLiteral("CreateFulfillmentFeed"), .order = PassOrder::CreateFulfillmentFeed, .work = pass([this] { CreateFulfillmentFeed(); })});
    scheduler.addPass({.name = QStringLiteral("Rechnungsnummernholen"), .order = PassOrder::Rechnungsnummernholen, .work = pass([this] { Rechnungsnummernholen(); })});
    scheduler.addPass({.name = QStringLiteral("Rechnungsfeed"), .order = PassOrder::Rechnungsfeed, .work = pass([this] { Rechnungsfeed(); })});
}

bool Feeds::takeSubmit()
{
    if (m_submitQuota.take(m_clock.utcNow())) {
        m_submitWaitLogged = false;
        return true;
    }
    if (!m_submitWaitLogged)
        m_log.writelogentry(QStringLiteral("SubmitFeed-Kontingent aufgebraucht: Feeds warten auf einen späteren Durchlauf"));
    m_submitWaitLogged = true;
    return false;
}

bool Feeds::takeResult()
{
    if (m_resultQuota.take(m_clock.utcNow())) {
        m_resultWaitLogged = false;
        return true;
    }
    if (!m_resultWaitLogged)
        m_log.writelogentry(
            QStringLiteral("GetFeedSubmissionResult-Kontingent aufgebraucht: Feed-Ergebnisse warten auf einen späteren Durchlauf"));
    m_resultWaitLogged = true;
    return false;
}

void Feeds::noteThrottled(const MwsResult &r, RequestQuota &quota, bool &flag)
{
    flag = r.status == 503 && r.body.contains("RequestThrottled");
    if (flag)
        quota.drain(m_clock.utcNow());
}

Feeds::Sent Feeds::submitTextFeed(MwsOp op, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Feed-Datei nicht lesbar: " + fileName.toStdString() + " (" + file.errorString().toStdString() + ")");
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (m_feedShown)
        m_feedShown(text);
    MwsCall call;
    call.body = MwsClient::textFeedBody(text);
    const MwsResult r = m_mws.execute(op, call);
    Sent sent;
    noteThrottled(r, m_submitQuota, sent.throttled);
    if (!r.ok)
        return sent;
    sent.id = FeedDocuments::submissionId(r.body);
    sent.accepted = !sent.id.isEmpty();
    if (!sent.accepted)
        m_log.writelogentry(QStringLiteral("Antwort ohne FeedSubmissionId: der Feed gilt nicht als angenommen"));
    return sent;
}

// ---- shipping confirmation ----

void Feeds::writePendingStamps()
{
    if (!m_pendingStamps)
        return;
    QStringList marks;
    for (int i = 0; i < m_pendingStamps->ids.size(); ++i)
        marks << QStringLiteral(":PID%1").arg(i);
    Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
    cmd.setText({kStampShipped.sqlServer.arg(marks.join(QStringLiteral(", "))), {}});
    cmd.setParam(QStringLiteral("PNow"), m_pendingStamps->at);
    for (int i = 0; i < m_pendingStamps->ids.size(); ++i)
        cmd.setParam(QStringLiteral("PID%1").arg(i), m_pendingStamps->ids.at(i));
    cmd.execute(); // one statement: all rows of the feed or none
    m_pendingStamps.reset();
}

void Feeds::CreateFulfillmentFeed()
{
    // Rows Amazon has accepted are stamped before anything else is sent.
    writePendingStamps();

    Dataset &unshipped = m_dm.dataset(QStringLiteral("queryUnshippedOrders"));
    unshipped.close();
    Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
    cmd.setText(kLinkDeliveryNote);
    cmd.execute();
    const ColumnWidths &widths = m_dm.columnWidths();
    const auto widthOf = [&widths](const char *column) {
        const int w = widths.width(QStringLiteral("ImportAmazon"), QLatin1String(column));
        return qint64(w > 0 ? w : 4000);
    };
    cmd.setText(kCopyShipping.arg(widthOf("Paketdienst")).arg(widthOf("Paketnummer")));
    cmd.execute();
    noteImplausibleShipDates();

    unshipped.load();
    const QList<QSqlRecord> rows = unshipped.rows();
    m_log.writelogentry(QStringLiteral("Zu sendende Shipments: ") + QString::number(rows.size()));
    if (rows.isEmpty())
        return;
    if (!takeSubmit())
        return;

    QList<FeedDocuments::Shipment> shipments;
    QVariantList ids;
    for (const QSqlRecord &r : rows) {
        FeedDocuments::Shipment s;
        auto safe = [&](const char *column, const QString &text) {
            int dropped = 0;
            const QString clean = FeedDocuments::xmlSafe(text, &dropped);
            if (dropped > 0)
                m_log.writelogentry(QStringLiteral("%1 unzulässige Zeichen aus %2 entfernt: ").arg(dropped).arg(QLatin1String(column))
                                    + LogBook::escaped(FeedDocuments::xmlSafe(value(r, "OrderID"))));
            return clean;
        };
        s.orderId = safe("OrderID", value(r, "OrderID"));
        s.orderItemId = safe("OrderItemID", value(r, "OrderItemID"));
        s.carrier = safe("Paketdienst", value(r, "Paketdienst"));
        s.tracking = safe("Paketnummer", FeedDocuments::trackingNumber(value(r, "Paketnummer")));
        s.shipDate = SqlDialect::parseDateTime(r.value(QStringLiteral("Lieferversand"))).date();
        shipments << s;
        ids << r.value(QStringLiteral("ID"));
    }
    const QByteArray document =
        FeedDocuments::fulfillmentFeed(m_mws.credentials().sellerId, shipments, m_clock.now().time());
    const QString fileName = m_temp + QStringLiteral("shipmentfeed.xml");
    SafeFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + fileName.toStdString() + " ("
                                 + file.errorString().toStdString() + ")");
    m_log.writelogentry(QStringLiteral("Datei erstellt: ") + fileName);

    if (!SendFulfillmentFeed(fileName))
        return;
    m_log.writelogentry(QStringLiteral("FulfillmentFeed gesendet ") + LogBook::escaped(shipments.last().orderId));
    // Exactly the rows of the document, by their keys.
    m_pendingStamps = PendingStamps{ids, m_clock.now()};
    writePendingStamps();
}

void Feeds::noteImplausibleShipDates()
{
    Dataset &found = m_dm.dataset(QStringLiteral("queryAuftrag"));
    found.setText(kImplausibleShipDates);
    found.load();
    QSet<QString> held;
    for (const QSqlRecord &r : found.rows()) {
        const QDateTime date = SqlDialect::parseDateTime(r.value(QStringLiteral("Lieferversand")));
        const QString key = value(r, "ID") + QLatin1Char('\n') + date.toString(Qt::ISODate);
        held.insert(key);
        if (!m_heldShipDates.contains(key))
            m_log.writelogentry(QStringLiteral("Versanddatum unplausibel, Versandbestätigung wartet: Bestellung ")
                                + LogBook::escaped(value(r, "OrderID")) + QStringLiteral(", Versanddatum ")
                                + date.toString(QStringLiteral("dd.MM.yyyy")));
    }
    m_heldShipDates = held; // a row no longer held ends its stretch; held again, it is logged again
}

bool Feeds::SendFulfillmentFeed(const QString &SendFulfillmentFilename)
{
    const Sent sent = submitTextFeed(MwsOp::SubmitFulfillmentFeed, SendFulfillmentFilename);
    m_lastThrottled = sent.throttled;
    return sent.accepted;
}

// ---- inventory feed ----

Feeds::TestFeedResult Feeds::testFeed()
{
    const std::optional<BusyGate::Hold> hold = m_gate ? m_gate->tryEnter(QStringLiteral("TestFeed")) : std::nullopt;
    if (m_gate && !hold)
        return TestFeedResult::Busy;
    if (!m_mws.LoadAmazonSecrets())
        return TestFeedResult::NoCredentials;
    if (!takeSubmit())
        return TestFeedResult::QuotaSpent;
    const QByteArray document = FeedDocuments::inventoryFeed(m_mws.credentials().sellerId, QStringLiteral("100523"), 32, 1);
    const QString fileName = m_temp + QStringLiteral("Bestandsfeed.xml");
    SafeFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + fileName.toStdString() + " ("
                                 + file.errorString().toStdString() + ")");
    if (!SendInventoryFeed(fileName))
        return TestFeedResult::Failed;
    m_tgf.dateiverschluesseln(fileName);
    m_log.writelogentry(QStringLiteral("Feed gesendet"));
    return TestFeedResult::Sent;
}

bool Feeds::SendInventoryFeed(const QString &InventoryFile)
{
    const Sent sent = submitTextFeed(MwsOp::SubmitInventoryFeed, InventoryFile);
    m_lastThrottled = sent.throttled;
    return sent.accepted;
}

// ---- invoices ----

void Feeds::Rechnungsnummernholen()
{
    Dataset &found = m_dm.dataset(QStringLiteral("queryAuftrag"));
    found.setText(kInvoiceNumbers);
    found.load();
    const QList<QSqlRecord> rows = found.rows();
    Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
    for (const QSqlRecord &r : rows) {
        cmd.setText(kStoreInvoiceNumber);
        cmd.setParam(QStringLiteral("PRechnung"), r.value(QStringLiteral("Nummerkomplett")));
        cmd.setParam(QStringLiteral("PID"), r.value(QStringLiteral("ID")));
        cmd.execute(); // stored at once: a later failure keeps what is done
    }
    m_log.writelogentry(QStringLiteral("Rechnungsnummern übertragen"));
}

void Feeds::writePendingInvoice()
{
    if (!m_pendingInvoice)
        return;
    Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
    cmd.setText(kStoreUpload);
    cmd.setParam(QStringLiteral("PNow"), m_pendingInvoice->at);
    // The upload went out: it is stamped whatever comes. A submission id too long for its column is not stored
    // (a key is never cut), so its result is not fetched, and the invoice is not sent again.
    QVariant feedId = m_pendingInvoice->feedId;
    const int width = m_dm.columnWidths().width(QStringLiteral("ImportAmazon"), QStringLiteral("RechnungFeedID"));
    if (width > 0 && m_pendingInvoice->feedId.size() > width) {
        m_log.writelogentry(QStringLiteral("FeedSubmissionId ") + LogBook::escaped(m_pendingInvoice->feedId)
                            + QStringLiteral(" länger als %1 Zeichen: Rechnung als gesendet vermerkt, ohne Abruf des Ergebnisses")
                                  .arg(width));
        feedId = QVariant(QMetaType::fromType<QString>());
    }
    cmd.setParam(QStringLiteral("PFeedID"), feedId);
    cmd.setParam(QStringLiteral("POrderID"), m_pendingInvoice->orderId);
    cmd.setParam(QStringLiteral("PRechnung"), m_pendingInvoice->invoice);
    cmd.execute();
    m_pendingInvoice.reset();
}

void Feeds::takeOverUploadedInvoices()
{
    Dataset &found = m_dm.dataset(QStringLiteral("queryAuftrag"));
    found.setText(kUploadedSiblings);
    found.load();
    const QList<QSqlRecord> rows = found.rows();
    QSet<QString> done;
    Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
    for (const QSqlRecord &r : rows) {
        const QString id = value(r, "ID");
        if (done.contains(id))
            continue;
        done.insert(id);
        cmd.setText(kTakeOver);
        cmd.setParam(QStringLiteral("PSent"), r.value(QStringLiteral("RechnungGesendet")));
        cmd.setParam(QStringLiteral("PFeedID"), r.value(QStringLiteral("RechnungFeedID")));
        cmd.setParam(QStringLiteral("PResult"), r.value(QStringLiteral("RechnungFeedResult")));
        cmd.setParam(QStringLiteral("PID"), r.value(QStringLiteral("ID")));
        cmd.execute();
        m_log.writelogentry(QStringLiteral("Rechnung bereits übertragen, übernommen: ") + LogBook::escaped(value(r, "ReferenzRechnung")));
    }
}

void Feeds::Rechnungsfeed()
{
    writePendingInvoice();
    takeOverUploadedInvoices();

    Dataset &waiting = m_dm.dataset(QStringLiteral("queryAuftrag"));
    waiting.setText(kWaitingUploads);
    waiting.load();
    const QList<QSqlRecord> rows = waiting.rows();
    if (rows.isEmpty())
        return;
    const QString folder = invoiceFolder();
    if (folder.isEmpty()) {
        if (!m_folderWaitLogged)
            m_log.writelogentry(QStringLiteral("Rechnungenpfad unbekannt (KuerzelRechnung): Rechnungen warten"));
        m_folderWaitLogged = true;
        return;
    }
    m_folderWaitLogged = false;

    QSet<QString> tried; // one invoice of one order is tried once a pass
    for (const QSqlRecord &r : rows) {
        const QString orderId = value(r, "OrderID");
        const QString invoice = value(r, "ReferenzRechnung");
        const QString pair = orderId + QLatin1Char('\n') + invoice;
        if (tried.contains(pair))
            continue;
        tried.insert(pair);
        if (!usableInvoiceNumber(invoice)) {
            m_log.writelogentry(QStringLiteral("Rechnungsnummer ungültig: ") + LogBook::escaped(invoice));
            continue;
        }
        if (!usableOrderId(orderId)) {
            m_log.writelogentry(QStringLiteral("OrderID ungültig: ") + LogBook::escaped(orderId));
            continue;
        }
        QString base = invoice;
        base.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString pdf = folder + base + QStringLiteral(".pdf");
        if (!QFileInfo::exists(pdf) && !QFileInfo(pdf).isSymLink()) {
            m_log.writelogentry(QStringLiteral("KEINE PDF VORHANDEN: ") + LogBook::escaped(invoice));
            continue;
        }
        if (!m_invoiceRetry.due(pair, m_clock.utcNow()))
            continue;
        // Checked and read before a request is counted: a file that waits costs no SubmitFeed token.
        QByteArray bytes;
        if (!readInvoicePdf(folder, pdf, bytes))
            continue;
        if (!m_mws.LoadAmazonSecrets())
            continue;
        if (!takeSubmit())
            return;
        if (sendInvoice(orderId, invoice, bytes)) {
            m_invoiceRetry.clear(pair);
            m_pdfSeen.remove(pdf);
            // All rows of this order and invoice carry the one upload.
            m_pendingInvoice = PendingInvoice{orderId, invoice, m_feedSubmissionId, m_clock.now()};
            writePendingInvoice();
            m_log.writelogentry(QStringLiteral("PDF-Datei übertragen: ") + LogBook::escaped(invoice));
            return;
        }
        if (m_lastThrottled)
            return; // the service wants no more requests now
        if (m_lastRefused) {
            const RetryBackOff::Step step = m_invoiceRetry.refused(pair, m_clock.utcNow());
            if (step.isNew)
                m_log.writelogentry(QStringLiteral("Rechnung ") + LogBook::escaped(invoice) + QStringLiteral(" von Amazon abgelehnt: ")
                                    + waitText(step.hours));
        }
    }
}

bool Feeds::readInvoicePdf(const QString &folder, const QString &pdf, QByteArray &bytes)
{
    const QString name = QFileInfo(pdf).fileName();
    const auto waiting = [&](const QString &line) {
        // one line per waiting stretch of this file and reason
        if (!m_pdfWaitLogged.contains(pdf + QLatin1Char('\n') + line))
            m_log.writelogentry(line);
        m_pdfWaitLogged.insert(pdf + QLatin1Char('\n') + line);
        return false;
    };
    // Only a regular file inside the invoice folder: no link, no device, nothing outside after resolving.
    const QFileInfo info(pdf);
    const QString inside = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    if (info.isSymLink() || !info.isFile() || inside.size() < 2 || !info.canonicalFilePath().startsWith(inside))
        return waiting(QStringLiteral("PDF nicht lesbar: ") + pdf + QStringLiteral(" (keine gewöhnliche Datei im Rechnungsordner)"));
    QFile file(pdf);
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError)
        // A locked or unreadable file waits for a later pass; the other invoices go on.
        return waiting(QStringLiteral("PDF nicht lesbar: ") + pdf + QStringLiteral(" (") + file.errorString() + QLatin1Char(')'));
    file.close();
    // The suite may still be writing it: complete, and unchanged since the previous pass or untouched for a
    // minute.
    const auto seen = m_pdfSeen.constFind(pdf);
    const bool unchanged = seen != m_pdfSeen.constEnd() && *seen == bytes.size();
    m_pdfSeen.insert(pdf, bytes.size());
    const QDateTime modified = info.lastModified().toUTC();
    const bool settled = modified.isValid() && modified.secsTo(QDateTime::currentDateTimeUtc()) >= 60;
    if (!completePdf(bytes) || !(unchanged || settled))
        return waiting(QStringLiteral("PDF noch nicht vollständig: ") + LogBook::escaped(name));
    for (auto it = m_pdfWaitLogged.begin(); it != m_pdfWaitLogged.end();)
        it = it->startsWith(pdf + QLatin1Char('\n')) ? m_pdfWaitLogged.erase(it) : std::next(it);
    return true;
}

bool Feeds::SendRechnungFeed(const QString &FeedOrderNumber, const QString &FeedRechnungsnummer,
                             const QString &SendFulfillmentFilename)
{
    m_feedSubmissionId.clear();
    m_lastThrottled = false;
    m_lastRefused = false;
    QFile pdf(SendFulfillmentFilename);
    QByteArray bytes;
    if (pdf.open(QIODevice::ReadOnly))
        bytes = pdf.readAll();
    if (!pdf.isOpen() || pdf.error() != QFileDevice::NoError) {
        m_log.writelogentry(QStringLiteral("PDF nicht lesbar: ") + SendFulfillmentFilename + QStringLiteral(" (")
                            + pdf.errorString() + QLatin1Char(')'));
        return false;
    }
    return sendInvoice(FeedOrderNumber, FeedRechnungsnummer, bytes);
}

bool Feeds::sendInvoice(const QString &orderId, const QString &invoice, const QByteArray &bytes)
{
    m_feedSubmissionId.clear();
    m_lastThrottled = false;
    m_lastRefused = false;
    MwsCall call;
    call.args = {{MwsArg::FeedOrderNumber, orderId}, {MwsArg::FeedRechnungsnummer, invoice}};
    call.body = bytes;
    const MwsResult r = m_mws.execute(MwsOp::SubmitInvoiceFeed, call);
    noteThrottled(r, m_submitQuota, m_lastThrottled);
    m_lastRefused = refusedForGood(r);
    if (!r.ok)
        return false;
    const QString id = FeedDocuments::submissionId(r.body);
    if (id.isEmpty()) {
        m_log.writelogentry(QStringLiteral("Antwort ohne FeedSubmissionId: Rechnung ") + LogBook::escaped(invoice)
                            + QStringLiteral(" wartet"));
        return false;
    }
    m_feedSubmissionId = id;
    m_log.writelogentry(QStringLiteral("ErhalteneFeedID: ") + LogBook::escaped(id));
    return true;
}

// ---- processing results ----

void Feeds::HoleFeedResults()
{
    Dataset &waiting = m_dm.dataset(QStringLiteral("queryAuftrag"));
    waiting.setText(kWaitingResults);
    waiting.load();
    const QList<QSqlRecord> rows = waiting.rows();
    // Stored times are naive local times: compared field by field, as naive values.
    const QDateTime now = m_clock.now();
    const QDateTime hourAgo = QDateTime(now.date(), now.time(), Qt::UTC).addSecs(-3600);
    QSet<QString> asked; // one request per feed, whatever number of rows it carries
    for (const QSqlRecord &r : rows) {
        const QDateTime sent = SqlDialect::parseDateTime(r.value(QStringLiteral("RechnungGesendet")));
        if (!sent.isValid() || !(sent < hourAgo))
            continue;
        const QString feedId = value(r, "RechnungFeedID");
        if (asked.contains(feedId) || !m_resultRetry.due(feedId, m_clock.utcNow()))
            continue;
        if (!m_mws.LoadAmazonSecrets())
            continue;
        if (!takeResult())
            return;
        asked.insert(feedId);
        m_log.writelogentry(QStringLiteral("Hole Feed-Ergebnis: ") + LogBook::escaped(feedId));
        if (!getfeedsubmissionresult(feedId)) {
            if (m_lastThrottled)
                return;
            if (m_lastRefused) {
                const RetryBackOff::Step step = m_resultRetry.refused(feedId, m_clock.utcNow());
                if (step.isNew)
                    m_log.writelogentry(QStringLiteral("Feed-Ergebnis ") + LogBook::escaped(feedId)
                                        + QStringLiteral(" von Amazon abgelehnt: ") + waitText(step.hours));
            }
            continue;
        }
        m_resultRetry.clear(feedId);
        if (m_feedResult.isEmpty()) {
            m_log.writelogentry(QStringLiteral("Kein Feed-Ergebnis in der Antwort, Feed ") + LogBook::escaped(feedId)
                                + QStringLiteral(" wird später wieder abgefragt"));
            continue;
        }
        const FeedDocuments::ProcessingSummary &summary = m_resultReader->summary();
        if (summary.refused()) {
            m_log.writelogentry(QStringLiteral("Rechnung nicht verarbeitet: FeedID ") + LogBook::escaped(feedId)
                                + QStringLiteral(", Rechnung ") + LogBook::escaped(value(r, "ReferenzRechnung"))
                                + QStringLiteral(", %1 von %2 erfolgreich").arg(summary.successful).arg(summary.processed));
            // the first error lines, then their count: a result of thousands of errors stays readable
            for (const QString &p : summary.problems)
                m_log.writelogentry(QStringLiteral("Fehler im Feed ") + LogBook::escaped(feedId) + QStringLiteral(": ")
                                    + LogBook::escaped(p));
            if (summary.problemCount > summary.problems.size())
                m_log.writelogentry(QStringLiteral("Feed %1: %2 weitere Fehlerzeilen nicht einzeln aufgeführt")
                                        .arg(LogBook::escaped(feedId))
                                        .arg(summary.problemCount - summary.problems.size()));
        }
        Dataset &cmd = m_dm.dataset(QStringLiteral("ADOQuery1"));
        cmd.setText(kStoreResult);
        cmd.setParam(QStringLiteral("PResult"), m_feedResult.left(ResultDigits)); // the counts come first
        cmd.setParam(QStringLiteral("PFeedID"), feedId);
        cmd.execute();
        return;
    }
}

bool Feeds::getfeedsubmissionresult(const QString &FeedID)
{
    m_feedResult.clear();
    m_lastThrottled = false;
    m_lastRefused = false;
    // Read as it arrives: its digits and summary, never the whole answer.
    m_resultReader = std::make_unique<FeedDocuments::ProcessingResultReader>();
    MwsCall call;
    call.args = {{MwsArg::FeedID, FeedID}};
    call.bodySink = [this](const QByteArray &bytes) { m_resultReader->add(bytes); };
    const MwsResult r = m_mws.execute(MwsOp::GetFeedSubmissionResult, call);
    noteThrottled(r, m_resultQuota, m_lastThrottled);
    m_lastRefused = refusedForGood(r);
    if (!r.ok)
        return false;
    m_resultReader->finish();
    m_feedResult = m_resultReader->digits();
    if (!m_feedResult.isEmpty())
        m_log.writelogentry(m_resultReader->digitCount() > m_feedResult.size()
                                ? m_feedResult.left(LogBook::MaxEntryChars - 40)
                                      + QStringLiteral("… (%1 Ziffern)").arg(m_resultReader->digitCount())
                                : m_feedResult);
    return true;
}

QList<SqlPair> Feeds::sqlCatalogue()
{
    return {kLinkDeliveryNote, kCopyShipping.arg(30).arg(200), kImplausibleShipDates, kStampShipped.arg(0), kInvoiceNumbers, kStoreInvoiceNumber,
            kWaitingUploads, kUploadedSiblings, kTakeOver, kStoreUpload, kWaitingResults, kStoreResult};
}
