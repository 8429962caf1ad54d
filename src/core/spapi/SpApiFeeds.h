#pragma once
// Feeds through the SP-API Feeds API: document, upload, feed, result.

#include "feeds/Feeds.h"

class LogBook;
class SpApiClient;

// The feed road of the SP-API gateway: createFeedDocument, the document uploaded to its pre-signed URL,
// createFeed with the marketplace and the feed options; the result by getFeed (processed or not yet) and
// getFeedDocument, its report downloaded (GZIP inflated) into the same reader as MWS's result.
class SpApiFeeds : public FeedGateway
{
public:
    SpApiFeeds(LogBook &log, SpApiClient &client) : m_log(log), m_client(client) {}

    QByteArray shippingDocument(const QString &sellerId, const QList<FeedDocuments::Shipment> &shipments,
                                const QTime &built) const override;
    // The XML inventory feed stopped at Amazon in 2025: the JSON listings feed says the same.
    QByteArray inventoryDocument(const QString &sellerId, const QString &sku, int quantity) const override;
    bool sendsStockLevels() const override { return true; }
    QByteArray stockDocument(const QString &sellerId, const QList<QPair<QString, int>> &levels) const override
    {
        return FeedDocuments::jsonListingsFeed(sellerId, levels);
    }
    Answer submit(Kind kind, const QByteArray &document) override;
    // UPLOAD_VAT_INVOICE with its feed options.
    Answer uploadInvoice(const QString &orderId, const QString &invoice, const QByteArray &pdf, const InvoiceTotals &totals) override;
    bool needsInvoiceTotals() const override { return true; }
    Answer result(const QString &feedId, const std::function<void(const QByteArray &)> &sink) override;

private:
    Answer submitDocument(const QString &feedType, const QByteArray &contentType, const QByteArray &document,
                          const QMap<QString, QString> &options);
    LogBook &m_log;
    SpApiClient &m_client;
};
