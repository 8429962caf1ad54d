/*
 * Sends a document to Amazon as a feed and later fetches the report on it. Sending takes three
 * steps in a fixed order: ask for a document id and address, upload the bytes there, then create
 * the feed that names the id. The public senders only choose feed type, content type and options
 * for that shared path. The feed id they return is what result needs afterwards to ask for the
 * processing state and stream the report into the caller's sink. No feed state is held here
 * between calls, so the caller has to keep the id.
 */
#include "spapi/SpApiFeeds.h"

#include "shell/LogBook.h"
#include "spapi/GzipStream.h"
#include "spapi/SpApiClient.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace {
// Turns a failed request into an answer that tells the caller how to go on. A 400 or 404 gives
// refused, a 429 gives throttled, and a time-out (status 0) or a 503 sets neither unless the
// client's own quota was spent.
FeedGateway::Answer failed(const SpApiResult &r)
{
    FeedGateway::Answer a;
    a.throttled = r.throttled;
    // an answer about this request that asking again will not change (not the token, not throttling); a 403
    // to a token Amazon accepts elsewhere is a role the app lacks (invoices need "Tax Invoicing")
    a.refused = (r.status >= 400 && r.status < 500 && r.status != 401 && r.status != 403 && r.status != 429) || r.roleMissing;
    // an empty or unreadable 2xx: whether Amazon took it is unknown, so it is not sent again at every pass
    a.refused = a.refused || (r.status >= 200 && r.status < 300);
    return a;
}
} // namespace

QByteArray SpApiFeeds::shippingDocument(const QString &sellerId, const QList<FeedDocuments::Shipment> &shipments,
                                        const QTime &built) const
{
    return FeedDocuments::fulfillmentFeed(sellerId, shipments, built, true); // Amazon's carrier codes are mandatory here
}

QByteArray SpApiFeeds::inventoryDocument(const QString &sellerId, const QString &sku, int quantity) const
{
    return FeedDocuments::jsonListingsFeed(sellerId, sku, quantity);
}

// The content type has to fit the builder the bytes came from: shippingDocument produces the XML
// feed, inventoryDocument and stockDocument the JSON one. A kind other than Shipping takes the
// JSON branch, so a new kind needs its own case here.
FeedGateway::Answer SpApiFeeds::submit(Kind kind, const QByteArray &document)
{
    return kind == Kind::Shipping
               ? submitDocument(QStringLiteral("POST_ORDER_FULFILLMENT_DATA"), "text/xml; charset=UTF-8", document, {})
               : submitDocument(QStringLiteral("JSON_LISTINGS_FEED"), "application/json; charset=UTF-8", document, {});
}

FeedGateway::Answer SpApiFeeds::uploadInvoice(const QString &orderId, const QString &invoice, const QByteArray &pdf,
                                              const InvoiceTotals &totals)
{
    // Amazon's processing refuses an upload by order id without the totals (79513)
    return submitDocument(QStringLiteral("UPLOAD_VAT_INVOICE"), "application/pdf", pdf,
                          {{QStringLiteral("metadata:orderid"), orderId},
                           {QStringLiteral("metadata:invoicenumber"), invoice},
                           {QStringLiteral("metadata:documenttype"), QStringLiteral("Invoice")},
                           {QStringLiteral("metadata:totalamount"), totals.gross},
                           {QStringLiteral("metadata:totalvatamount"), totals.vat}});
}

// Shared by submit and uploadInvoice. A failure at any step ends the attempt, and a later attempt
// starts again with a new document id and address.
FeedGateway::Answer SpApiFeeds::submitDocument(const QString &feedType, const QByteArray &contentType, const QByteArray &document,
                                               const QMap<QString, QString> &options)
{
    SpApiCall create;
    // The type announced here is the same one the upload sends as its header; both come from
    // contentType so that they cannot differ.
    create.body = QJsonDocument(QJsonObject{{QStringLiteral("contentType"), QString::fromLatin1(contentType)}});
    const SpApiResult doc = m_client.execute(SpOp::CreateFeedDocument, create);
    if (!doc.ok)
        return failed(doc);
    const QString documentId = doc.json.object().value(QStringLiteral("feedDocumentId")).toString();
    const QString url = doc.json.object().value(QStringLiteral("url")).toString();
    QString problem;
    // The upload runs only when both id and address are present. If either is missing, problem
    // stays empty, and that is how the next line tells an incomplete answer from a failed upload.
    if (documentId.isEmpty() || url.isEmpty() || !m_client.upload(url, contentType, document, &problem)) {
        const QString why = problem.isEmpty() ? QStringLiteral("Antwort ohne Dokument-Adresse") : problem;
        m_log.writeFault(QStringLiteral("Ein Feed an Amazon wurde nicht gesendet: ") + why.left(160),
                         QStringLiteral("Feed ") + feedType + QStringLiteral(" nicht gesendet: ") + why);
        return {};
    }
    QJsonObject feedRequest{{QStringLiteral("feedType"), feedType},
                            {QStringLiteral("marketplaceIds"), QJsonArray{m_client.marketplaceId()}},
                            {QStringLiteral("inputFeedDocumentId"), documentId}};
    // Only invoices bring options; for the other feeds the feedOptions key is left out altogether.
    if (!options.isEmpty()) {
        QJsonObject o;
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            o.insert(it.key(), it.value());
        feedRequest.insert(QStringLiteral("feedOptions"), o);
    }
    SpApiCall feed;
    feed.body = QJsonDocument(feedRequest);
    const SpApiResult created = m_client.execute(SpOp::CreateFeed, feed);
    if (!created.ok)
        return failed(created);
    Answer a;
    a.id = created.json.object().value(QStringLiteral("feedId")).toString();
    a.ok = !a.id.isEmpty();
    if (!a.ok) {
        // not taken as accepted, and not sent again at every pass: the back-off of a refusal
        a.refused = true;
        m_log.writeFault(QStringLiteral("Amazon bestätigt einen Feed nicht (Antwort ohne feedId): er wartet"),
                         QStringLiteral("Antwort ohne feedId") + (created.requestId.isEmpty() ? QString() : QStringLiteral(" (RequestId ") + created.requestId + QLatin1Char(')'))
                            + QStringLiteral(": der Feed gilt nicht als angenommen"));
    }
    return a;
}

// Gives ok only when the whole report has passed through the sink. The sink may already have
// received part of it when a later block fails, so the caller must not use what it collected
// unless the answer is ok.
FeedGateway::Answer SpApiFeeds::result(const QString &feedId, const std::function<void(const QByteArray &)> &sink)
{
    const SpApiResult feed = m_client.execute(SpOp::GetFeed, {{{QStringLiteral("feedId"), feedId}}, {}, {}});
    if (!feed.ok)
        return failed(feed);
    const QString status = feed.json.object().value(QStringLiteral("processingStatus")).toString();
    if (status == QLatin1String("IN_QUEUE") || status == QLatin1String("IN_PROGRESS"))
        return {}; // asked again at a later pass
    const QString resultId = feed.json.object().value(QStringLiteral("resultFeedDocumentId")).toString();
    // Processing is over but there is no report to read, so asking again would bring nothing:
    // refused ends the waiting.
    if (resultId.isEmpty()) {
        m_log.writelogentry(QStringLiteral("Feed ") + feedId + QStringLiteral(" ohne Verarbeitungsbericht (") + status + QLatin1Char(')'));
        Answer a;
        a.refused = true;
        return a;
    }
    const SpApiResult doc = m_client.execute(SpOp::GetFeedDocument, {{{QStringLiteral("feedDocumentId"), resultId}}, {}, {}});
    if (!doc.ok)
        return failed(doc);
    // A missing compressionAlgorithm reads as an empty text, and the bytes then go to the sink as
    // they are.
    const bool gzip = doc.json.object().value(QStringLiteral("compressionAlgorithm")).toString() == QLatin1String("GZIP");
    try {
        std::optional<GzipStream> inflater;
        if (gzip)
            inflater.emplace(sink);
        QString problem;
        if (!m_client.download(
                doc.json.object().value(QStringLiteral("url")).toString(), [&](const QByteArray &b) { gzip ? inflater->add(b) : sink(b); },
                nullptr, &problem)) {
            m_log.writelogentry(QStringLiteral("Feed-Ergebnis ") + feedId + QStringLiteral(" nicht geladen: ") + problem);
            return {};
        }
        // Closes the stream only after a complete download; an exception from it counts as not
        // loaded, like a broken transfer.
        if (inflater)
            inflater->finish();
    } catch (const std::exception &e) {
        m_log.writelogentry(QStringLiteral("Feed-Ergebnis ") + feedId + QStringLiteral(" nicht geladen: ") + QString::fromUtf8(e.what()));
        return {};
    }
    Answer a;
    a.ok = true;
    return a;
}
