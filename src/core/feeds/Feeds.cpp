// Feeds: quotas, shipping confirmations and the test inventory feed; the statements of the subsystem.
#include "feeds/Feeds.h"

#include "feeds/FeedDocuments.h"
#include "feeds/FeedChecks.h"
#include "feeds/FeedTable.h"
#include "net/RetryBackOff.h"
#include "storage/KeptState.h"

#include <QJsonArray>
#include <QJsonObject>
#include "files/TGF.h"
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

using namespace FeedChecks;

// The constructor takes only what the object can't work without; m_table gets the same database
// handle as m_dm. The gate, gateway, kept state and callbacks arrive through setters, so the
// methods below test each for null before using it.
Feeds::Feeds(const Clock &clock, LogBook &log, TDM2 &dm, TGF &tgf, const QString &tempFolder)
    : m_clock(clock), m_log(log), m_dm(dm), m_table(dm), m_tgf(tgf), m_temp(tempFolder)
{
}

// Binds each pass to this object, so the Feeds instance has to live as long as the scheduler may
// run its passes.
void Feeds::registerWork(Scheduler &scheduler)
{
    // Name, order and member function stand together in one row, so a new pass needs one more row
    // here. The order handed to the scheduler is the PassOrder value, not the position in this
    // table.
    const struct
    {
        const char *name;
        int order;
        void (Feeds::*work)();
    } passes[] = {
        {"HoleFeedResults", PassOrder::HoleFeedResults, &Feeds::HoleFeedResults},
        {"CreateFulfillmentFeed", PassOrder::CreateFulfillmentFeed, &Feeds::CreateFulfillmentFeed},
        {"Rechnungsnummernholen", PassOrder::Rechnungsnummernholen, &Feeds::Rechnungsnummernholen},
        {"Rechnungsfeed", PassOrder::Rechnungsfeed, &Feeds::Rechnungsfeed},
        {"Bestandsabgleich", PassOrder::Bestandsabgleich, &Feeds::Bestandsabgleich},
    };
    // The member pointer is copied into the lambda as w, because the table is local and gone once
    // this method returns.
    for (const auto &p : passes)
        scheduler.addPass({.name = QString::fromLatin1(p.name),
                           .order = p.order,
                           .work = PassResult::of([this, w = p.work] { (this->*w)(); })});
}

// Takes one request from the submit quota, which shipping confirmations and the test feed both
// draw on. A true result has already spent the request, so callers do their cheaper checks for
// work and back-off first. The flag limits the log to one line per dry spell: ten refused calls in
// a row write one line, and the next granted call arms it again.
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

// Works like takeSubmit(), but with its own quota and flag, so fetching results doesn't use up
// submissions.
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

// Sends the bytes read back from the file, so the file on disk is what goes out. An unreadable
// file throws; a missing gateway gives an all-false Sent, which callers see as not accepted.
Feeds::Sent Feeds::submitTextFeed(FeedGateway::Kind kind, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Feed-Datei nicht lesbar: " + fileName.toStdString() + " (" + file.errorString().toStdString() + ")");
    const QByteArray document = file.readAll();
    file.close();
    // The text is shown before the gateway is asked, so it appears even when the submission then
    // fails.
    if (m_feedShown)
        m_feedShown(QString::fromUtf8(document));
    if (!m_gateway)
        return {};
    const FeedGateway::Answer a = m_gateway->submit(kind, document);
    // The gateway's answer overrules the local count: emptying the quota makes later takeSubmit()
    // calls wait for it to refill.
    if (a.throttled)
        m_submitQuota.drain(m_clock.utcNow());
    // An ok answer with an empty id doesn't count as accepted, so no row is stamped on the
    // strength of it.
    return {a.ok && !a.id.isEmpty(), a.throttled, a.refused, a.id};
}

void Feeds::loadBackOffs()
{
    // The loaded flag stays false while there is no kept state, so a store set later is still read
    // on the next call.
    if (m_backOffsLoaded || !m_kept)
        return;
    const QJsonObject k = m_kept->value(QStringLiteral("feeds.backoff"));
    m_invoiceRetry.fromJson(k.value(QStringLiteral("invoices")).toObject());
    m_resultRetry.fromJson(k.value(QStringLiteral("results")).toObject());
    m_shippingRetry.fromJson(k.value(QStringLiteral("shipping")).toObject());
    m_backOffsLoaded = true;
}

void Feeds::keepBackOffs()
{
    if (!m_kept)
        return;
    // All three back-offs are written under one key, so they should have been loaded before a
    // change to one is kept; otherwise the stored entries of the others would be overwritten.
    m_kept->setValue(QStringLiteral("feeds.backoff"), {{QStringLiteral("invoices"), m_invoiceRetry.toJson()},
                                                       {QStringLiteral("results"), m_resultRetry.toJson()},
                                                       {QStringLiteral("shipping"), m_shippingRetry.toJson()}});
}

// ---- shipping confirmation ----

void Feeds::loadPending()
{
    if (m_pendingLoaded || !m_kept)
        return;
    m_pendingLoaded = true;
    const QJsonObject k = m_kept->value(QStringLiteral("feeds.pending"));
    const QJsonObject stamps = k.value(QStringLiteral("stamps")).toObject();
    const QDateTime stampsAt = QDateTime::fromString(stamps.value(QStringLiteral("at")).toString(), Qt::ISODate);
    // A stamp set already in memory wins over the stored one, and an entry without a valid time or
    // without ids is ignored.
    if (!m_pendingStamps && stampsAt.isValid() && !stamps.value(QStringLiteral("ids")).toArray().isEmpty())
        m_pendingStamps = PendingStamps{stamps.value(QStringLiteral("ids")).toArray().toVariantList(), stampsAt};
    const QJsonObject invoice = k.value(QStringLiteral("invoice")).toObject();
    const QDateTime invoiceAt = QDateTime::fromString(invoice.value(QStringLiteral("at")).toString(), Qt::ISODate);
    // The order id and the time are required here; an empty invoice number or feed id is still
    // taken over.
    if (!m_pendingInvoice && invoiceAt.isValid() && !invoice.value(QStringLiteral("orderId")).toString().isEmpty())
        m_pendingInvoice = PendingInvoice{invoice.value(QStringLiteral("orderId")).toString(), invoice.value(QStringLiteral("invoice")).toString(),
                                          invoice.value(QStringLiteral("feedId")).toString(), invoiceAt};
}

void Feeds::keepPending()
{
    if (!m_kept)
        return;
    // The object is built afresh from what is pending now. With neither stamps nor an invoice it
    // is written empty, which is how a finished entry disappears from the store.
    QJsonObject k;
    if (m_pendingStamps)
        k.insert(QStringLiteral("stamps"), QJsonObject{{QStringLiteral("ids"), QJsonArray::fromVariantList(m_pendingStamps->ids)},
                                                       {QStringLiteral("at"), m_pendingStamps->at.toString(Qt::ISODate)}});
    if (m_pendingInvoice)
        k.insert(QStringLiteral("invoice"), QJsonObject{{QStringLiteral("orderId"), m_pendingInvoice->orderId},
                                                        {QStringLiteral("invoice"), m_pendingInvoice->invoice},
                                                        {QStringLiteral("feedId"), m_pendingInvoice->feedId},
                                                        {QStringLiteral("at"), m_pendingInvoice->at.toString(Qt::ISODate)}});
    // a failed write leaves the copy in memory, as before
    m_kept->setValueQuietly(QStringLiteral("feeds.pending"), k);
}

// The order matters: the rows are stamped first, and only then is the pending copy dropped from
// memory and store. If markShipped() throws, both copies remain and the next call tries again. If
// the program ends between the stamp and keepPending(), the next start stamps the same rows once
// more with the stored time.
void Feeds::writePendingStamps()
{
    loadPending();
    if (!m_pendingStamps)
        return;
    m_table.markShipped(m_pendingStamps->ids, m_pendingStamps->at); // one statement: all rows of the feed or none
    m_pendingStamps.reset();
    keepPending();
}

// An exception from the pending stamps ends the pass here, before any new rows are selected.
// Otherwise rows already accepted but still unstamped would be picked up and confirmed a second
// time.
void Feeds::CreateFulfillmentFeed()
{
    // Rows Amazon has accepted are stamped before anything else is sent.
    writePendingStamps();

    // Has to run before the selection below, since it fills in the shipping data that the rows are
    // chosen and documented by.
    m_table.takeOverDeliveryNotes();
    noteImplausibleShipDates();

    const QList<QSqlRecord> rows = m_table.unshippedShipments();
    m_log.writelogentry(QStringLiteral("Zu sendende Shipments: ") + QString::number(rows.size()));
    // With nothing to send, the pass ends before the back-off and the quota are touched.
    if (rows.isEmpty())
        return;
    loadBackOffs();
    const QString shippingKey = QStringLiteral("shipping");
    if (!m_shippingRetry.due(shippingKey, m_clock.utcNow()))
        return; // Amazon refused the last one: asked again when the back-off allows
    if (!takeSubmit())
        return;

    QList<FeedDocuments::Shipment> shipments;
    QVariantList ids;
    // Shipments and ids grow in the same loop, one entry each per row, so the ids stamped later
    // match the document's content.
    for (const QSqlRecord &r : rows) {
        FeedDocuments::Shipment s;
        // Removes characters XML can't carry and logs how many and from which column. Two dropped
        // from a tracking number give a line with 2, Paketnummer and the order id, itself cleaned
        // for the log.
        auto safe = [&](const char *column, const QString &text) {
            int dropped = 0;
            const QString clean = FeedDocuments::xmlSafe(text, &dropped);
            if (dropped > 0)
                m_log.writelogentry(QStringLiteral("%1 unzulässige Zeichen aus %2 entfernt: ").arg(dropped).arg(QLatin1String(column))
                                    + FeedDocuments::xmlSafe(value(r, "OrderID")));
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
    if (!m_gateway)
        return;
    const QByteArray document = m_gateway->shippingDocument(sellerId(), shipments, m_clock.now().time());
    const QString fileName = m_temp + QStringLiteral("shipmentfeed.xml");
    SafeFile file(fileName);
    // A short write counts as a failure too, so a truncated document is never submitted.
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + fileName.toStdString() + " ("
                                 + file.errorString().toStdString() + ")");
    m_log.writelogentry(QStringLiteral("Datei erstellt: ") + fileName);

    if (!SendFulfillmentFeed(fileName)) {
        // Only a refusal lengthens the wait. After throttling or a plain failure the rows stay
        // unstamped and the next pass selects them again, subject to the quota.
        if (m_lastRefused) {
            const RetryBackOff::Step step = m_shippingRetry.refused(shippingKey, m_clock.utcNow());
            keepBackOffs();
            if (step.isNew)
                m_log.writelogentry(QStringLiteral("Versandbestätigung von Amazon abgelehnt: ") + waitText(step.hours));
        }
        return;
    }
    // The check avoids rewriting the kept state after each success when no back-off was running.
    if (!m_shippingRetry.isEmpty()) {
        m_shippingRetry.clear(shippingKey);
        keepBackOffs();
    }
    m_log.writelogentry(QStringLiteral("FulfillmentFeed gesendet ") + shipments.last().orderId);
    // Exactly the rows of the document, by their keys.
    m_pendingStamps = PendingStamps{ids, m_clock.now()};
    // Stored before the stamp is attempted: if the program stops in between, loadPending() brings
    // the ids back after a restart.
    keepPending();
    writePendingStamps();
}

// Compares this pass's held rows with those of the previous one and logs only the newcomers. The
// set lives in memory, so a restart logs rows still held again.
void Feeds::noteImplausibleShipDates()
{
    QSet<QString> held;
    for (const QSqlRecord &r : m_table.implausibleShipDates()) {
        const QDateTime date = SqlDialect::parseDateTime(r.value(QStringLiteral("Lieferversand")));
        // The date is part of the key: row 7 changed from one implausible date to another counts
        // as new and gets its own line.
        const QString key = value(r, "ID") + QLatin1Char('\n') + date.toString(Qt::ISODate);
        held.insert(key);
        if (!m_heldShipDates.contains(key))
            m_log.writelogentry(QStringLiteral("Versanddatum unplausibel, Versandbestätigung wartet: Bestellung ")
                                + value(r, "OrderID") + QStringLiteral(", Versanddatum ")
                                + date.toString(QStringLiteral("dd.MM.yyyy")));
    }
    m_heldShipDates = held; // a row no longer held ends its stretch; held again, it is logged again
}

bool Feeds::SendFulfillmentFeed(const QString &SendFulfillmentFilename)
{
    const Sent sent = submitTextFeed(FeedGateway::Kind::Shipping, SendFulfillmentFilename);
    m_lastThrottled = sent.throttled;
    // Kept for CreateFulfillmentFeed(), which reads it right after a false return to tell a
    // refusal from other failures.
    m_lastRefused = sent.refused;
    return sent.accepted;
}

// ---- inventory feed ----

Feeds::TestFeedResult Feeds::testFeed()
{
    // The hold is kept in a local until the method returns, so the gate stays taken through
    // building and sending. Without a gate the test runs unguarded; with one, an empty hold means
    // Busy.
    const std::optional<BusyGate::Hold> hold = m_gate ? m_gate->tryEnter(QStringLiteral("TestFeed")) : std::nullopt;
    if (m_gate && !hold)
        return TestFeedResult::Busy;
    if (!credentialsReady())
        return TestFeedResult::NoCredentials;
    if (!takeSubmit())
        return TestFeedResult::QuotaSpent;
    if (!m_gateway)
        return TestFeedResult::Failed;
    const QByteArray document = m_gateway->inventoryDocument(sellerId(), QStringLiteral("100523"), 32);
    const QString fileName = m_temp + QStringLiteral("Bestandsfeed.xml");
    SafeFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
        throw std::runtime_error("Datei kann nicht geschrieben werden: " + fileName.toStdString() + " ("
                                 + file.errorString().toStdString() + ")");
    if (!SendInventoryFeed(fileName))
        return TestFeedResult::Failed;
    // Runs only after the feed was accepted, because SendInventoryFeed() has to read the file as
    // written.
    m_tgf.dateiverschluesseln(fileName);
    m_log.writelogentry(QStringLiteral("Feed gesendet"));
    return TestFeedResult::Sent;
}

// Unlike SendFulfillmentFeed() it leaves m_lastRefused alone, so that flag keeps describing an
// earlier request.
bool Feeds::SendInventoryFeed(const QString &InventoryFile)
{
    const Sent sent = submitTextFeed(FeedGateway::Kind::Inventory, InventoryFile);
    m_lastThrottled = sent.throttled;
    return sent.accepted;
}
