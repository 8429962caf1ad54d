// Feeds: the invoice uploads and their processing results.
#include "feeds/Feeds.h"
#include "shell/LogCauses.h"

#include "feeds/FeedDocuments.h"
#include "feeds/FeedChecks.h"
#include "feeds/FeedTable.h"
#include "net/RetryBackOff.h"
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

// ---- invoices ----

void Feeds::Rechnungsnummernholen()
{
    for (const QSqlRecord &r : m_table.invoiceNumbersToTakeOver()) // each stored at once: a later failure keeps what is done
        m_table.storeInvoiceNumber(r.value(QStringLiteral("ID")), r.value(QStringLiteral("Nummerkomplett")));
    m_log.writelogentry(QStringLiteral("Rechnungsnummern übertragen"));
}

// Closes an upload that went out but whose rows are not stamped yet. Rechnungsfeed calls it at the
// start of a pass and right after a successful upload, so an upload left pending by a failure in
// storeUpload is tried again on the next call without sending the PDF a second time.
void Feeds::writePendingInvoice()
{
    loadPending();
    if (!m_pendingInvoice)
        return;
    // The upload went out: it is stamped whatever comes. A submission id too long for its column is not stored
    // (a key is never cut), so its result is not fetched, and the invoice is not sent again.
    QVariant feedId = m_pendingInvoice->feedId;
    // A width of 0 or less switches the length test off. With a width of 20, an id of 20
    // characters is stored as it is and one of 21 is replaced by null.
    const int width = m_dm.columnWidths().width(QStringLiteral("ImportAmazon"), QStringLiteral("RechnungFeedID"));
    if (width > 0 && m_pendingInvoice->feedId.size() > width) {
        m_log.writelogentry(QStringLiteral("FeedSubmissionId ") + m_pendingInvoice->feedId
                            + QStringLiteral(" länger als %1 Zeichen: Rechnung als gesendet vermerkt, ohne Abruf des Ergebnisses")
                                  .arg(width));
        // A null that still has the string type, so the column gets no value rather than an empty
        // text.
        feedId = QVariant(QMetaType::fromType<QString>());
    }
    // Store first, forget afterwards: if storeUpload throws, m_pendingInvoice is still set and the
    // next call repeats the stamping. Clearing it earlier would lose the only link between the
    // order and its submission id.
    m_table.storeUpload(m_pendingInvoice->orderId, m_pendingInvoice->invoice, feedId, m_pendingInvoice->at);
    m_pendingInvoice.reset();
    keepPending();
}

void Feeds::takeOverUploadedInvoices()
{
    QSet<QString> done;
    for (const QSqlRecord &r : m_table.uploadedSiblings()) {
        const QString id = value(r, "ID");
        // The query can return several rows for the same ID; the first one is taken over and the
        // rest are skipped.
        if (done.contains(id))
            continue;
        done.insert(id);
        m_table.takeOverUpload(r);
        m_log.writelogentry(QStringLiteral("Rechnung bereits übertragen, übernommen: ") + value(r, "ReferenzRechnung"));
    }
}

// Uploads at most one invoice per call: the first success returns. A row that cannot go yet is
// skipped with continue, so it does not hold up the rows behind it. The tests run from local
// checks to the quota, and takeSubmit comes last, directly before the request.
void Feeds::Rechnungsfeed()
{
    // Both steps must run before waitingUploads is read. A pending upload that is not stamped yet
    // could otherwise come back as a waiting row and be sent twice.
    writePendingInvoice();
    takeOverUploadedInvoices();

    const QList<QSqlRecord> rows = m_table.waitingUploads();
    if (rows.isEmpty())
        return;
    const QString folder = invoiceFolder();
    if (folder.isEmpty()) {
        // Logged once per stretch without a folder. The flag is reset as soon as a folder is
        // found, so a later loss is reported again.
        if (!m_folderWaitLogged)
            m_log.writelogentry(LogCause::InvoiceFolderUnknown + QStringLiteral(" (KuerzelRechnung): Rechnungen warten"));
        m_folderWaitLogged = true;
        return;
    }
    m_folderWaitLogged = false;

    QSet<QString> tried; // one invoice of one order is tried once a pass
    for (const QSqlRecord &r : rows) {
        const QString orderId = value(r, "OrderID");
        const QString invoice = value(r, "ReferenzRechnung");
        // The line feed keeps the two parts apart: order "1" with invoice "23" and order "12" with
        // invoice "3" would otherwise give the same key. The same key is used for m_invoiceRetry
        // and m_totalsWaitLogged.
        const QString pair = orderId + QLatin1Char('\n') + invoice;
        if (tried.contains(pair))
            continue;
        tried.insert(pair);
        // Checked before the number becomes part of a file name below.
        if (!usableInvoiceNumber(invoice)) {
            m_log.writelogentry(QStringLiteral("Rechnungsnummer ungültig: ") + invoice);
            continue;
        }
        if (!usableOrderId(orderId)) {
            m_log.writelogentry(QStringLiteral("OrderID ungültig: ") + orderId);
            continue;
        }
        // Dots in the number become underscores in the file name: invoice "RE.24.7" is looked for
        // as "RE_24_7.pdf". The folder is joined without a separator, so it has to end with one
        // already.
        QString base = invoice;
        base.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString pdf = folder + base + QStringLiteral(".pdf");
        // exists() follows links and is false for a link whose target is gone. Such a link is let
        // through here so that readInvoicePdf reports it as not being a regular file instead of as
        // missing.
        if (!QFileInfo::exists(pdf) && !QFileInfo(pdf).isSymLink()) {
            m_log.writelogentry(QStringLiteral("KEINE PDF VORHANDEN: ") + invoice);
            continue;
        }
        loadBackOffs();
        if (!m_invoiceRetry.due(pair, m_clock.utcNow()))
            continue;
        // Checked and read before a request is counted: a file that waits costs no SubmitFeed token.
        QByteArray bytes;
        if (!readInvoicePdf(folder, pdf, bytes))
            continue;
        FeedGateway::InvoiceTotals totals;
        if (m_gateway && m_gateway->needsInvoiceTotals()) {
            const auto sums = m_table.invoiceTotals(orderId, invoice);
            // Without both sums the invoice waits and is looked at again on the next pass. The log
            // line appears once per order and invoice until the sums are complete, when the entry
            // is removed.
            if (!sums) {
                if (!m_totalsWaitLogged.contains(pair))
                    m_log.writelogentry(QStringLiteral("Rechnung ") + invoice + QStringLiteral(" wartet: Brutto- und Steuerbetrag der Order ") + orderId
                                        + QStringLiteral(" nicht vollständig (Preis oder Steuer einer Position fehlt)"));
                m_totalsWaitLogged.insert(pair);
                continue;
            }
            m_totalsWaitLogged.remove(pair);
            // Rounds to whole cents before formatting, with a decimal point whatever the locale:
            // 19.996 becomes 1999.6, then 2000, then "20.00".
            const auto amount = [](double v) { return QString::number(double(qRound64(v * 100.0)) / 100.0, 'f', 2); };
            totals = {amount(sums->first), amount(sums->second)};
        }
        if (!credentialsReady())
            continue;
        // The quota is not tied to a single invoice, so without a token the remaining rows wait
        // for a later call as well.
        if (!takeSubmit())
            return;
        if (sendInvoice(orderId, invoice, bytes, totals)) {
            // A success ends the back-off of this pair. The stored back-offs are rewritten only if
            // there were any.
            if (!m_invoiceRetry.isEmpty()) {
                m_invoiceRetry.clear(pair);
                keepBackOffs();
            }
            m_pdfSeen.remove(pdf);
            // All rows of this order and invoice carry the one upload.
            m_pendingInvoice = PendingInvoice{orderId, invoice, m_feedSubmissionId, m_clock.now()};
            // The submission id is kept before the rows are stamped. In the other order, a failure
            // while stamping would leave no record that the invoice was sent.
            keepPending();
            writePendingInvoice();
            m_log.writelogentry(QStringLiteral("PDF-Datei übertragen: ") + invoice);
            return;
        }
        if (m_lastThrottled)
            return; // the service wants no more requests now
        // Only a refusal lengthens the wait for this pair. A failure that is neither throttled nor
        // refused leaves no back-off, so the invoice is tried again on the next pass, and the loop
        // goes on to the next row.
        if (m_lastRefused) {
            const RetryBackOff::Step step = m_invoiceRetry.refused(pair, m_clock.utcNow());
            keepBackOffs();
            if (step.isNew)
                m_log.writelogentry(QStringLiteral("Rechnung ") + invoice + QStringLiteral(" von Amazon abgelehnt: ")
                                    + waitText(step.hours));
        }
    }
}

// Returns true only when bytes holds a complete PDF that is no longer being written. On false,
// bytes may still have been filled and must not be used.
bool Feeds::readInvoicePdf(const QString &folder, const QString &pdf, QByteArray &bytes)
{
    const QString name = QFileInfo(pdf).fileName();
    // Returns false so that a check can end with "return waiting(...)". The key joins path and
    // text, so the same file is logged again when the reason changes.
    const auto waiting = [&](const QString &line) {
        // one line per waiting stretch of this file and reason
        if (!m_pdfWaitLogged.contains(pdf + QLatin1Char('\n') + line))
            m_log.writelogentry(line);
        m_pdfWaitLogged.insert(pdf + QLatin1Char('\n') + line);
        return false;
    };
    // Only a regular file inside the invoice folder: no link, no device, nothing outside after resolving.
    const QFileInfo info(pdf);
    // The canonical path of a missing folder is empty, which would leave just "/", a prefix of any
    // absolute Unix path; the size test below rejects that. The closing slash also keeps a folder
    // "/data/inv" from matching "/data/inv2/a.pdf".
    const QString inside = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    if (info.isSymLink() || !info.isFile() || inside.size() < 2 || !info.canonicalFilePath().startsWith(inside))
        return waiting(QStringLiteral("PDF nicht lesbar: ") + pdf + QStringLiteral(" (keine gewöhnliche Datei im Rechnungsordner)"));
    QFile file(pdf);
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // The error is tested after readAll as well, so a read that broke off halfway is not taken for
    // the whole file. It has to come before close(), which resets the error.
    if (!file.isOpen() || file.error() != QFileDevice::NoError)
        // A locked or unreadable file waits for a later pass; the other invoices go on.
        return waiting(QStringLiteral("PDF nicht lesbar: ") + pdf + QStringLiteral(" (") + file.errorString() + QLatin1Char(')'));
    file.close();
    // The suite may still be writing it: complete, and unchanged since the previous pass or untouched for a
    // minute.
    const auto seen = m_pdfSeen.constFind(pdf);
    // Must be worked out before the insert below overwrites the remembered size. A file first seen
    // with 40000 bytes has no entry and is not unchanged; if the next pass reads 40000 bytes
    // again, it is.
    const bool unchanged = seen != m_pdfSeen.constEnd() && *seen == bytes.size();
    m_pdfSeen.insert(pdf, bytes.size());
    const QDateTime modified = info.lastModified().toUTC();
    // A modification time in the future gives a negative distance and does not count as settled.
    // The system time is used here, as file times do not follow m_clock.
    const bool settled = modified.isValid() && modified.secsTo(QDateTime::currentDateTimeUtc()) >= 60;
    if (!completePdf(bytes) || !(unchanged || settled))
        return waiting(QStringLiteral("PDF noch nicht vollständig: ") + LogBook::escaped(name));
    // Drops the logged reasons of this file, so that a new waiting stretch is reported again. The
    // line feed in the prefix limits the match to exactly this path.
    for (auto it = m_pdfWaitLogged.begin(); it != m_pdfWaitLogged.end();)
        it = it->startsWith(pdf + QLatin1Char('\n')) ? m_pdfWaitLogged.erase(it) : std::next(it);
    return true;
}

bool Feeds::SendRechnungFeed(const QString &FeedOrderNumber, const QString &FeedRechnungsnummer,
                             const QString &SendFulfillmentFilename)
{
    // Reset here too, because the early return for an unreadable file does not reach sendInvoice
    // and would leave the outcome of an earlier call in these members.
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

// Makes one upload request and leaves its outcome in members: m_feedSubmissionId on success,
// m_lastThrottled or m_lastRefused on failure. Callers read these flags after a false result to
// choose between stopping, backing off and simply trying later.
bool Feeds::sendInvoice(const QString &orderId, const QString &invoice, const QByteArray &bytes, const FeedGateway::InvoiceTotals &totals)
{
    m_feedSubmissionId.clear();
    m_lastThrottled = false;
    m_lastRefused = false;
    if (!m_gateway)
        return false;
    const FeedGateway::Answer a = m_gateway->uploadInvoice(orderId, invoice, bytes, totals);
    m_lastThrottled = a.throttled;
    m_lastRefused = a.refused;
    // The service's own limit overrides the local count. Bestandsabgleich drains the same quota
    // when its submit is throttled.
    if (a.throttled)
        m_submitQuota.drain(m_clock.utcNow());
    // An accepted answer without an id counts as a failure, because its result could not be asked
    // for later.
    if (!a.ok || a.id.isEmpty())
        return false;
    m_feedSubmissionId = a.id;
    m_log.writelogentry(QStringLiteral("ErhalteneFeedID: ") + a.id);
    return true;
}

// ---- processing results ----

void Feeds::HoleFeedResults()
{
    const QList<QSqlRecord> rows = m_table.waitingResults();
    // Stored times are naive local times: compared field by field, as naive values.
    const QDateTime now = m_clock.now();
    // Labelling the local date and time as UTC makes the subtraction plain clock arithmetic: 03:30
    // becomes 02:30 even on a night when the clocks change.
    const QDateTime hourAgo = QDateTime(now.date(), now.time(), Qt::UTC).addSecs(-3600);
    QSet<QString> asked; // one request per feed, whatever number of rows it carries
    for (const QSqlRecord &r : rows) {
        const QDateTime sent = SqlDialect::parseDateTime(r.value(QStringLiteral("RechnungGesendet")));
        // Rows without a readable time are skipped, and a feed sent exactly one hour ago still
        // waits.
        if (!sent.isValid() || !(sent < hourAgo))
            continue;
        const QString feedId = value(r, "RechnungFeedID");
        loadBackOffs();
        if (asked.contains(feedId) || !m_resultRetry.due(feedId, m_clock.utcNow()))
            continue;
        if (!credentialsReady())
            continue;
        if (!takeResult())
            return;
        // Entered before the request, so a feed that fails is not asked again in this pass for its
        // other rows.
        asked.insert(feedId);
        m_log.writelogentry(QStringLiteral("Hole Feed-Ergebnis: ") + feedId);
        if (!getfeedsubmissionresult(feedId)) {
            if (m_lastThrottled)
                return;
            if (m_lastRefused) {
                const RetryBackOff::Step step = m_resultRetry.refused(feedId, m_clock.utcNow());
                keepBackOffs();
                if (step.isNew)
                    m_log.writelogentry(QStringLiteral("Feed-Ergebnis ") + feedId
                                        + QStringLiteral(" von Amazon abgelehnt: ") + waitText(step.hours));
            }
            continue;
        }
        if (!m_resultRetry.isEmpty()) {
            m_resultRetry.clear(feedId);
            keepBackOffs();
        }
        // The answer was accepted but held no digits. Nothing is stored, so the feed is not marked
        // as finished.
        if (m_feedResult.isEmpty()) {
            m_log.writelogentry(QStringLiteral("Kein Feed-Ergebnis in der Antwort, Feed ") + feedId
                                + QStringLiteral(" wird später wieder abgefragt"));
            continue;
        }
        // Refers into m_resultReader, which the next getfeedsubmissionresult call replaces, so it
        // must not be used beyond this iteration.
        const FeedDocuments::ProcessingSummary &summary = m_resultReader->summary();
        if (summary.refused()) {
            m_log.writelogentry(QStringLiteral("Rechnung nicht verarbeitet: FeedID ") + feedId
                                + QStringLiteral(", Rechnung ") + value(r, "ReferenzRechnung")
                                + QStringLiteral(", %1 von %2 erfolgreich").arg(summary.successful).arg(summary.processed));
            // the first error lines, then their count: a result of thousands of errors stays readable
            for (const QString &p : summary.problems)
                m_log.writelogentry(QStringLiteral("Fehler im Feed ") + feedId + QStringLiteral(": ")
                                    + p);
            // problemCount covers all error lines while problems holds just the first ones: with
            // 1200 errors and 50 lines kept, 1150 are reported as not listed.
            if (summary.problemCount > summary.problems.size())
                m_log.writelogentry(QStringLiteral("Feed %1: %2 weitere Fehlerzeilen nicht einzeln aufgeführt")
                                        .arg(feedId)
                                        .arg(summary.problemCount - summary.problems.size()));
        }
        m_table.storeResult(feedId, m_feedResult.left(ResultDigits)); // the counts come first
        // One stored result ends the call; the remaining feeds are left to later calls.
        return;
    }
}

// True means that the request succeeded, not that digits were found, so callers also have to test
// m_feedResult. The reader is created anew for each call, so nothing of an earlier feed mixes into
// this one.
bool Feeds::getfeedsubmissionresult(const QString &FeedID)
{
    m_feedResult.clear();
    m_lastThrottled = false;
    m_lastRefused = false;
    // Read as it arrives: its digits and summary, never the whole answer.
    m_resultReader = std::make_unique<FeedDocuments::ProcessingResultReader>();
    if (!m_gateway)
        return false;
    const FeedGateway::Answer a = m_gateway->result(FeedID, [this](const QByteArray &bytes) { m_resultReader->add(bytes); });
    m_lastThrottled = a.throttled;
    m_lastRefused = a.refused;
    if (a.throttled)
        m_resultQuota.drain(m_clock.utcNow());
    if (!a.ok)
        return false;
    // Must follow the last chunk and precede digits(). After a failed answer it is skipped and
    // m_feedResult stays empty.
    m_resultReader->finish();
    m_feedResult = m_resultReader->digits();
    // When the reader counted more digits than it kept, the line is shortened by 40 characters
    // below the log's limit to leave room for the ellipsis and the full count.
    if (!m_feedResult.isEmpty())
        m_log.writelogentry(m_resultReader->digitCount() > m_feedResult.size()
                                ? m_feedResult.left(LogBook::MaxEntryChars - 40)
                                      + QStringLiteral("… (%1 Ziffern)").arg(m_resultReader->digitCount())
                                : m_feedResult);
    return true;
}
