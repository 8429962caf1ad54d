/*
 * Carries feeds to Amazon through MwsClient and turns each MwsResult into the gateway's Answer. A
 * submission counts as accepted only when the answer contains a submission id; that id is what
 * result() later needs to fetch the processing report. Throttling and final refusals are read from
 * the HTTP status and the error body, so a caller can decide whether to ask again.
 */
#include "mws/MwsFeeds.h"

#include "mws/MwsClient.h"
#include "shell/LogBook.h"

namespace {
// MWS says "throttled" with 503 RequestThrottled.
bool throttled(const MwsResult &r)
{
    return r.status == 503 && r.body.contains("RequestThrottled");
}

// An answer that asking again will not change: a 4xx about this request. Not the account's credentials
// (401/403 concern every row), not throttling, not a result still being prepared.
bool refusedForGood(const MwsResult &r)
{
    if (r.status < 400 || r.status >= 500 || r.status == 401 || r.status == 403 || r.status == 429)
        return false;
    // These codes are searched in the body because they may arrive with a 4xx status too, where
    // the status alone would look final.
    for (const char *transient : {"RequestThrottled", "QuotaExceeded", "FeedProcessingResultNotReady"})
        if (r.body.contains(transient))
            return false;
    return true;
}
} // namespace

QByteArray MwsFeeds::shippingDocument(const QString &sellerId, const QList<FeedDocuments::Shipment> &shipments,
                                      const QTime &built) const
{
    return FeedDocuments::fulfillmentFeed(sellerId, shipments, built, false);
}

QByteArray MwsFeeds::inventoryDocument(const QString &sellerId, const QString &sku, int quantity) const
{
    return FeedDocuments::inventoryFeed(sellerId, sku, quantity, 1);
}

FeedGateway::Answer MwsFeeds::submit(Kind kind, const QByteArray &document)
{
    MwsCall call;
    // Normalized before execute(), which hashes and posts exactly these bytes.
    call.body = MwsClient::textFeedBody(QString::fromUtf8(document));
    const MwsResult r = m_mws.execute(kind == Kind::Shipping ? MwsOp::SubmitFulfillmentFeed : MwsOp::SubmitInventoryFeed, call);
    Answer a;
    // Set before the early return, since a throttled request comes back with ok=false.
    a.throttled = throttled(r);
    if (!r.ok)
        return a;
    a.id = FeedDocuments::submissionId(r.body);
    a.ok = !a.id.isEmpty();
    if (!a.ok)
        m_log.writelogentry(QStringLiteral("Antwort ohne FeedSubmissionId: der Feed gilt nicht als angenommen"));
    return a;
}

FeedGateway::Answer MwsFeeds::uploadInvoice(const QString &orderId, const QString &invoice, const QByteArray &pdf, const InvoiceTotals &)
{
    MwsCall call;
    call.args = {{MwsArg::FeedOrderNumber, orderId}, {MwsArg::FeedRechnungsnummer, invoice}};
    // The PDF goes out byte for byte. textFeedBody() would trim it and change its CR bytes, which
    // damages a binary file.
    call.body = pdf;
    const MwsResult r = m_mws.execute(MwsOp::SubmitInvoiceFeed, call);
    Answer a;
    a.throttled = throttled(r);
    a.refused = refusedForGood(r);
    if (!r.ok)
        return a;
    // The HTTP request can succeed without an id in the answer; the invoice then stays waiting
    // instead of counting as sent.
    a.id = FeedDocuments::submissionId(r.body);
    a.ok = !a.id.isEmpty();
    if (!a.ok)
        m_log.writelogentry(QStringLiteral("Antwort ohne FeedSubmissionId: Rechnung ") + invoice + QStringLiteral(" wartet"));
    return a;
}

FeedGateway::Answer MwsFeeds::result(const QString &feedId, const std::function<void(const QByteArray &)> &sink)
{
    MwsCall call;
    call.args = {{MwsArg::FeedID, feedId}};
    call.bodySink = sink;
    const MwsResult r = m_mws.execute(MwsOp::GetFeedSubmissionResult, call);
    Answer a;
    a.throttled = throttled(r);
    a.refused = refusedForGood(r);
    // There is no id to look for here: the report itself goes to sink, and success of the request
    // is enough.
    a.ok = r.ok;
    return a;
}
