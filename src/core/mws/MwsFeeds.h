#pragma once
// Feeds through MWS's Feeds section: SubmitFeed and GetFeedSubmissionResult.

#include "feeds/Feeds.h"

class LogBook;
class MwsClient;

// The feed road of the MWS gateway: its XML documents (the shipping confirmation with the carrier's name, the
// inventory feed), SubmitFeed of each (accepted with a FeedSubmissionId), the invoice upload with its order and
// number, and the processing report read as it arrives.
class MwsFeeds : public FeedGateway
{
public:
    MwsFeeds(LogBook &log, MwsClient &mws) : m_log(log), m_mws(mws) {}

    QByteArray shippingDocument(const QString &sellerId, const QList<FeedDocuments::Shipment> &shipments,
                                const QTime &built) const override;
    QByteArray inventoryDocument(const QString &sellerId, const QString &sku, int quantity) const override;
    Answer submit(Kind kind, const QByteArray &document) override;
    Answer uploadInvoice(const QString &orderId, const QString &invoice, const QByteArray &pdf, const InvoiceTotals &totals) override;
    Answer result(const QString &feedId, const std::function<void(const QByteArray &)> &sink) override;

private:
    LogBook &m_log;
    MwsClient &m_mws;
};
