#pragma once
// Feeds to Amazon: shipping confirmations, invoice uploads, their results and the test inventory feed.

#include "storage/SqlDialect.h"
#include "feeds/FeedDocuments.h"
#include "feeds/FeedTable.h"
#include "net/RequestQuota.h"
#include "net/RetryBackOff.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class BusyGate;
class Clock;
class KeptState;
class LogBook;
class Scheduler;
class TDM2;
class TGF;

// The road of the feeds to Amazon, one per gateway (MWS's, the SP-API's).
class FeedGateway
{
public:
    struct Answer
    {
        bool ok = false;
        bool throttled = false; // the usage plan is spent or Amazon said throttled
        bool refused = false;   // an answer that asking again will not change
        QString id;             // the feed's id (a submission)
    };
    enum class Kind { Shipping, Inventory };
    virtual ~FeedGateway() = default;
    // The documents in this gateway's own words (MWS's XML; the SP-API's with Amazon's carrier codes, its JSON
    // listings feed for the inventory).
    virtual QByteArray shippingDocument(const QString &sellerId, const QList<FeedDocuments::Shipment> &shipments,
                                        const QTime &built) const = 0;
    virtual QByteArray inventoryDocument(const QString &sellerId, const QString &sku, int quantity) const = 0;
    // Whether this gateway sends the suite's stock levels (a JSON listings feed of many SKUs): Amazon stopped MWS's
    // XML inventory feed in 2025.
    virtual bool sendsStockLevels() const { return false; }
    virtual QByteArray stockDocument(const QString &sellerId, const QList<QPair<QString, int>> &levels) const
    {
        Q_UNUSED(sellerId);
        Q_UNUSED(levels);
        return {};
    }
    // A document of the feeds' own: accepted only with a feed id.
    virtual Answer submit(Kind kind, const QByteArray &document) = 0;
    // An invoice's gross total and VAT total as Amazon reads them ("119.00": a decimal point, two places).
    struct InvoiceTotals
    {
        QString gross, vat;
    };
    // Whether the gateway sends the totals with an invoice (Amazon's VAT invoice feed refuses an upload by order
    // id without them: error 79513).
    virtual bool needsInvoiceTotals() const { return false; }
    // An invoice PDF of that order with its number (and its totals where the gateway needs them).
    virtual Answer uploadInvoice(const QString &orderId, const QString &invoice, const QByteArray &pdf, const InvoiceTotals &totals) = 0;
    // The processing report of a feed, its bytes to sink as they arrive; not ok while it is being processed.
    virtual Answer result(const QString &feedId, const std::function<void(const QByteArray &)> &sink) = 0;
};

// Feeds to Amazon: shipping confirmations of the orders the suite has shipped, the suite's invoices as
// PDF uploads with their processing results, and the service page's test inventory feed. Every shipped
// item is confirmed once and every invoice uploaded once: rows are stamped only after Amazon accepted
// the feed (a non-empty FeedSubmissionId), and a stamp that could not be written is written before
// anything is sent again.
class Feeds
{
public:
    Feeds(const Clock &clock, LogBook &log, TDM2 &dm, TGF &tgf, const QString &tempFolder);

    // The four tail passes.
    void registerWork(Scheduler &scheduler);
    // The folder of the suite's invoice PDFs (ending in a separator); empty while it is unknown.
    void setInvoiceFolder(std::function<QString()> folder) { m_invoiceFolder = std::move(folder); }
    // The text of a feed file about to be sent (the service page's memo).
    void setFeedShown(std::function<void(const QString &)> show) { m_feedShown = std::move(show); }
    void setGate(BusyGate *gate) { m_gate = gate; }
    // Where the back-offs of refused feeds outlive a restart.
    void setKeptState(KeptState *kept) { m_kept = kept; }
    // What loads the credentials of the gateway in use before a request.
    void setCredentialCheck(std::function<bool()> check) { m_credentials = std::move(check); }
    // The seller id the documents name (from the loaded credentials).
    void setSellerId(std::function<QString()> sellerId) { m_sellerId = std::move(sellerId); }
    // The gateway the feeds go through (MWS's or the SP-API's, as the builder picks).
    void setGateway(FeedGateway *gateway) { m_gateway = gateway; }

    // Shipping confirmation: links rows to the suite's delivery notes, copies their shipping data and
    // confirms the waiting items in one feed (up to FeedTable::ShipmentsPerBusyFeed).
    void CreateFulfillmentFeed();
    bool SendFulfillmentFeed(const QString &SendFulfillmentFilename);

    // Service page "TestFeed": SKU 100523 to quantity 32. The caller has asked the seller.
    enum class TestFeedResult { Sent, Failed, NoCredentials, Busy, QuotaSpent };
    TestFeedResult testFeed();
    bool SendInventoryFeed(const QString &InventoryFile);

    // Invoices: the suite's invoice number into each row of an invoiced order, then one upload a pass.
    void Rechnungsnummernholen();
    void Rechnungsfeed();
    // Uploads the PDF; true with a FeedSubmissionId (lastFeedSubmissionId()).
    bool SendRechnungFeed(const QString &FeedOrderNumber, const QString &FeedRechnungsnummer,
                          const QString &SendFulfillmentFilename);
    const QString &lastFeedSubmissionId() const { return m_feedSubmissionId; }

    // Stock levels of the suite's articles to Amazon while the seller ticked "Warenbestände an Amazon übertragen"
    // and the gateway sends them: the result of a feed sent earlier, then the levels that changed, every 15 minutes.
    void Bestandsabgleich();
    static constexpr int StockRestMinutes = 15;

    // Processing results of uploads more than an hour old: one stored a pass.
    void HoleFeedResults();
    bool getfeedsubmissionresult(const QString &FeedID);
    const QString &lastFeedResult() const { return m_feedResult; }

    static constexpr int ResultDigits = 25; // RechnungFeedResult holds this many characters

private:
    struct Sent
    {
        bool accepted = false;  // answered with a feed id
        bool throttled = false;
        bool refused = false;   // an answer asking again will not change (a role missing, no feed id)
        QString id;
    };
    Sent submitTextFeed(FeedGateway::Kind kind, const QString &fileName);
    bool takeSubmit();
    bool takeResult();
    // Writes the stamps of an accepted feed that could not be written yet; throws while it still fails.
    void writePendingStamps();
    // What Amazon accepted and is not stamped yet outlives a restart: a run killed (or a stamp refused by a
    // locked database) before the stamp does not send the same confirmation or invoice again.
    void loadPending();
    void keepPending();
    bool m_pendingLoaded = false;
    // Logs each shipment held back for its ship date once per waiting stretch.
    void noteImplausibleShipDates();
    void writePendingInvoice();
    void takeOverUploadedInvoices();
    // The PDF of an invoice when it may be uploaded (a complete PDF, a regular file inside the folder);
    // otherwise false with a line once per waiting stretch.
    bool readInvoicePdf(const QString &folder, const QString &pdf, QByteArray &bytes);
    bool sendInvoice(const QString &orderId, const QString &invoice, const QByteArray &bytes, const FeedGateway::InvoiceTotals &totals = {});
    QString invoiceFolder() const { return m_invoiceFolder ? m_invoiceFolder() : QString(); }

    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    FeedTable m_table;
    TGF &m_tgf;
    QString m_temp;
    BusyGate *m_gate = nullptr;
    FeedGateway *m_gateway = nullptr;
    std::function<bool()> m_credentials;
    std::function<QString()> m_sellerId;
    bool credentialsReady() { return m_credentials && m_credentials(); }
    QString sellerId() const { return m_sellerId ? m_sellerId() : QString(); }
    std::function<QString()> m_invoiceFolder;
    std::function<void(const QString &)> m_feedShown;

    // SubmitFeed: 15, then one per 2 minutes; GetFeedSubmissionResult: 15, then one per minute. The own copy
    // restores a second slower than Amazon's, enough for the moments Amazon and the program count at (a tick
    // takes a request just after its minute); a "throttled" answer empties it. A tenth slower cost a busy shop
    // an hour of invoices a day.
    RequestQuota m_submitQuota{15, 121};
    RequestQuota m_resultQuota{15, 61};
    bool m_submitWaitLogged = false;
    bool m_resultWaitLogged = false;
    bool m_folderWaitLogged = false;
    QSet<QString> m_heldShipDates;
    bool m_lastThrottled = false;
    QDateTime m_stockRunAt; // the last stock pass that asked Amazon
    bool m_lastRefused = false; // the last request was refused with an answer that will not change
    RetryBackOff m_invoiceRetry;  // by order and invoice number
    RetryBackOff m_resultRetry;   // by FeedID
    RetryBackOff m_shippingRetry; // the shipping confirmation feed, one key
    // The back-offs outlive a restart: read once, written when they change.
    void loadBackOffs();
    void keepBackOffs();
    KeptState *m_kept = nullptr;
    bool m_backOffsLoaded = false;
    QSet<QString> m_totalsWaitLogged; // order and invoice whose totals were said to be missing
    QHash<QString, qint64> m_pdfSeen; // the size of each PDF at the previous pass
    QSet<QString> m_pdfWaitLogged;

    QString m_feedSubmissionId;
    QString m_feedResult;
    std::unique_ptr<FeedDocuments::ProcessingResultReader> m_resultReader;

    struct PendingStamps
    {
        QVariantList ids;
        QDateTime at;
    };
    std::optional<PendingStamps> m_pendingStamps;
    struct PendingInvoice
    {
        QString orderId, invoice, feedId;
        QDateTime at;
    };
    std::optional<PendingInvoice> m_pendingInvoice;
};
