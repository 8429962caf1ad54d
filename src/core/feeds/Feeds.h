#pragma once
// Feeds to Amazon: shipping confirmations, invoice uploads, their results and the test inventory feed.

#include "storage/SqlDialect.h"
#include "feeds/FeedDocuments.h"
#include "feeds/FeedTable.h"
#include "net/RequestQuota.h"
#include "net/RetryBackOff.h"
#include "mws/MwsClient.h"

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
class LogBook;
class Scheduler;
class TDM2;
class TGF;

// Another gateway's feed road (the SP-API's) in place of MWS's SubmitFeed and GetFeedSubmissionResult.
class FeedGateway
{
public:
    struct Answer
    {
        bool ok = false;
        bool throttled = false; // the usage plan is spent or Amazon said 429
        bool refused = false;   // an answer that asking again will not change
        QString id;             // the feed's id (submit)
    };
    virtual ~FeedGateway() = default;
    // A feed document of that type (Amazon's SP-API name) with its options.
    virtual Answer submit(const QString &feedType, const QByteArray &contentType, const QByteArray &document,
                          const QMap<QString, QString> &options) = 0;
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
    Feeds(const Clock &clock, LogBook &log, TDM2 &dm, MwsClient &mws, TGF &tgf, const QString &tempFolder);

    // The four tail passes.
    void registerWork(Scheduler &scheduler);
    // The folder of the suite's invoice PDFs (ending in a separator); empty while it is unknown.
    void setInvoiceFolder(std::function<QString()> folder) { m_invoiceFolder = std::move(folder); }
    // The text of a feed file about to be sent (the service page's memo).
    void setFeedShown(std::function<void(const QString &)> show) { m_feedShown = std::move(show); }
    void setGate(BusyGate *gate) { m_gate = gate; }
    // What loads the credentials of the gateway in use before a request (default: MWS's four).
    void setCredentialCheck(std::function<bool()> check) { m_credentials = std::move(check); }
    // Another gateway's feed road in place of MWS's (nullptr: MWS).
    void setGateway(FeedGateway *gateway) { m_gateway = gateway; }

    // Shipping confirmation: links rows to the suite's delivery notes, copies their shipping data and
    // confirms up to nine waiting items in one feed.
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

    // Processing results of uploads more than an hour old: one stored a pass.
    void HoleFeedResults();
    bool getfeedsubmissionresult(const QString &FeedID);
    const QString &lastFeedResult() const { return m_feedResult; }

    static constexpr int ResultDigits = 25; // RechnungFeedResult holds this many characters

private:
    struct Sent
    {
        bool accepted = false;  // answered with a FeedSubmissionId
        bool throttled = false; // 503 RequestThrottled
        QString id;
    };
    Sent submitTextFeed(MwsOp op, const QString &fileName);
    bool takeSubmit();
    bool takeResult();
    void noteThrottled(const MwsResult &r, RequestQuota &quota, bool &flag);
    // Writes the stamps of an accepted feed that could not be written yet; throws while it still fails.
    void writePendingStamps();
    // Logs each shipment held back for its ship date once per waiting stretch.
    void noteImplausibleShipDates();
    void writePendingInvoice();
    void takeOverUploadedInvoices();
    // The PDF of an invoice when it may be uploaded (a complete PDF, a regular file inside the folder);
    // otherwise false with a line once per waiting stretch.
    bool readInvoicePdf(const QString &folder, const QString &pdf, QByteArray &bytes);
    bool sendInvoice(const QString &orderId, const QString &invoice, const QByteArray &bytes);
    QString invoiceFolder() const { return m_invoiceFolder ? m_invoiceFolder() : QString(); }

    const Clock &m_clock;
    LogBook &m_log;
    TDM2 &m_dm;
    FeedTable m_table;
    MwsClient &m_mws;
    TGF &m_tgf;
    QString m_temp;
    BusyGate *m_gate = nullptr;
    FeedGateway *m_gateway = nullptr;
    std::function<bool()> m_credentials;
    bool credentialsReady() { return m_credentials ? m_credentials() : m_mws.LoadAmazonSecrets(); }
    std::function<QString()> m_invoiceFolder;
    std::function<void(const QString &)> m_feedShown;

    // SubmitFeed: 15, then one per 2 minutes; GetFeedSubmissionResult: 15, then one per minute. The own
    // copy restores a tenth slower, so that Amazon counting at other moments never answers "throttled".
    RequestQuota m_submitQuota{15, 132};
    RequestQuota m_resultQuota{15, 66};
    bool m_submitWaitLogged = false;
    bool m_resultWaitLogged = false;
    bool m_folderWaitLogged = false;
    QSet<QString> m_heldShipDates;
    bool m_lastThrottled = false;
    bool m_lastRefused = false; // the last request was refused with an answer that will not change
    RetryBackOff m_invoiceRetry; // by order and invoice number
    RetryBackOff m_resultRetry;  // by FeedID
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
