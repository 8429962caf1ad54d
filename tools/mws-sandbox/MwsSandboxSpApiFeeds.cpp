// The sandbox's SP-API Feeds API: feed documents, feeds and their results, handed to the MWS side's checks.
#include "MwsSandbox.h"
#include "SpApiSandboxSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamReader>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <QDomDocument>
#include <QSet>

#include <optional>

#include <zlib.h>

using namespace SpApiSandbox;

// Translates feed calls in SP-API form into the MWS form and turns the XML answers back into JSON.
// A client creates a document, puts the content to its URL, creates a feed from it, polls that
// feed and fetches the result document. m_feedDocuments carries the content from the upload to the
// feed, and m_spFeedTypes holds the feed ids that later calls accept. The operation is named
// before admission, because faults and quotas go by that name.
MwsSandbox::Reply MwsSandbox::feedsApi(const Request &r, QString *operation)
{
    const QByteArray rest = r.path.mid(QByteArray("/feeds/2021-06-30/").size());
    const QList<QByteArray> parts = rest.split('/');
    // Method and path decide together: a POST to documents creates one, a GET with an id behind it
    // reads one. A trailing slash makes a third part, so feeds/12/ gets 404. An unmatched request
    // never reaches admission and costs no quota.
    if (r.method == "POST" && rest == "documents")
        *operation = QStringLiteral("createFeedDocument");
    else if (r.method == "POST" && rest == "feeds")
        *operation = QStringLiteral("createFeed");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "feeds")
        *operation = QStringLiteral("getFeed");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "documents")
        *operation = QStringLiteral("getFeedDocument");
    else
        return errors(404, "NotFound", "Resource not found");
    if (const std::optional<Reply> refused = spAdmission(r, *operation))
        return *refused;
    // The URLs handed out below lead back to the host name the client itself used.
    const QString host = QString::fromUtf8(r.headers.value("host"));
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    if (*operation == QLatin1String("createFeedDocument")) {
        if (body.value(QStringLiteral("contentType")).toString().isEmpty())
            return errors(400, "InvalidInput", "contentType is required");
        // The entry begins with an empty body and uploaded as false, and it must exist before the
        // PUT, since upload refuses ids it doesn't find.
        const QString id = QStringLiteral("FD") + QString::number(m_nextId++);
        m_feedDocuments.insert(id, {body.value(QStringLiteral("contentType")).toString(), {}, false});
        // The 300 seconds are kept only in the URL, where upload reads them back.
        return jsonReply(201, {{"feedDocumentId", id},
                               {"url", QStringLiteral("https://%1/_uploads/%2?expires=%3").arg(host, id).arg(now().addSecs(300).toSecsSinceEpoch())}});
    }
    if (*operation == QLatin1String("createFeed")) {
        const QString documentId = body.value(QStringLiteral("inputFeedDocumentId")).toString();
        const QString type = body.value(QStringLiteral("feedType")).toString();
        // A document that was created but not yet filled by a PUT is refused here.
        if (type.isEmpty() || body.value(QStringLiteral("marketplaceIds")).toArray().isEmpty() || !m_feedDocuments.value(documentId).uploaded)
            return errors(400, "InvalidInput", "feedType, marketplaceIds and an uploaded inputFeedDocumentId are required");
        if (type == QLatin1String("UPLOAD_VAT_INVOICE") && m_noInvoiceRole)
            return errors(403, "Unauthorized", "Access to requested resource is denied.");
        // handed to the MWS side, so both gateways' feeds are checked, recorded and answered alike
        static const QMap<QString, QString> mwsTypes{{QStringLiteral("UPLOAD_VAT_INVOICE"), QStringLiteral("_UPLOAD_VAT_INVOICE_")},
                                                     {QStringLiteral("POST_ORDER_FULFILLMENT_DATA"), QStringLiteral("_POST_ORDER_FULFILLMENT_DATA_")}};
        QStringList options;
        const QJsonObject o = body.value(QStringLiteral("feedOptions")).toObject();
        // QJsonObject iterates in key order, so b=2 and a=1 become a=1;b=2 whatever the client's
        // sequence. A value that isn't a string comes out empty.
        for (auto it = o.begin(); it != o.end(); ++it)
            options << it.key() + QLatin1Char('=') + it.value().toString();
        // submitFeed has to see the uploaded content as the body, not the JSON of this call; the
        // other parts of the request are kept.
        Request inner = r;
        inner.body = m_feedDocuments.value(documentId).body;
        // The digest is taken from the very bytes passed on, so the two agree. A type outside the
        // map goes through unchanged, and the first marketplace stands for the list.
        const QMap<QString, QString> p{{QStringLiteral("FeedType"), mwsTypes.value(type, type)},
                                       {QStringLiteral("FeedOptions"), options.join(QLatin1Char(';'))},
                                       {QStringLiteral("MarketplaceIdList.Id.1"), body.value(QStringLiteral("marketplaceIds")).toArray().first().toString()},
                                       {QStringLiteral("ContentMD5Value"),
                                        QString::fromLatin1(QCryptographicHash::hash(inner.body, QCryptographicHash::Md5).toBase64())}};
        const Reply submitted = submitFeed(p, inner);
        // Stops at the first FeedSubmissionId. Broken XML can't keep the loop going, because atEnd
        // is also true after a parse error.
        QXmlStreamReader x(submitted.body);
        QString feedId;
        while (!x.atEnd() && feedId.isEmpty())
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("FeedSubmissionId"))
                feedId = x.readElementText();
        if (submitted.status != 200 || feedId.isEmpty())
            return errors(400, "InvalidInput", "The feed was not accepted");
        // getFeed, getFeedDocument and the download in document look the id up here, so it is
        // entered only after submitFeed has accepted the feed.
        m_spFeedTypes.insert(feedId, type);
        // With a shipping id this check is skipped. Otherwise incomplete options don't fail the
        // call, which still answers 202; they are stored as the feed's result.
        if (type == QLatin1String("UPLOAD_VAT_INVOICE") && o.value(QStringLiteral("metadata:shippingid")).toString().isEmpty()) {
            // Amazon's processing: an upload by order id needs the invoice's number and totals, amounts with a point
            static const QRegularExpression amount(QStringLiteral("^-?[0-9]+(\\.[0-9]{1,2})?$"));
            bool complete = !o.value(QStringLiteral("metadata:orderid")).toString().isEmpty()
                            && !o.value(QStringLiteral("metadata:invoicenumber")).toString().isEmpty();
            // complete can only turn from true to false. 119.00 and -5.5 match; 119,00, 1.234 and
            // an empty text don't.
            for (const char *key : {"metadata:totalamount", "metadata:totalvatamount"})
                complete = complete && amount.match(o.value(QLatin1String(key)).toString()).hasMatch();
            if (!complete)
                m_feedResults.insert(feedId, QJsonObject{{"processed", 1},
                                                         {"errors", QJsonArray{QJsonObject{{"code", 79513},
                                                                                           {"message", "Please provide metadata:shippingid or metadata:orderid,"
                                                                                                       "metadata:invoicenumber,metadata:totalamount,"
                                                                                                       "metadata:totalvatamount"}}}}});
        }
        return jsonReply(202, {{"feedId", feedId}});
    }
    // Only the two GET operations get this far, and they were matched with exactly two parts, so
    // at(1) exists.
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1)));
    if (*operation == QLatin1String("getFeed")) {
        if (!m_spFeedTypes.contains(id))
            return errors(404, "NotFound", "Feed not found");
        // Any status other than 200 is reported as IN_PROGRESS, so a client goes on polling; the
        // result document's id appears only together with DONE.
        const Reply result = getFeedSubmissionResult({{QStringLiteral("FeedSubmissionId"), id}});
        QJsonObject feed{{"feedId", id},
                         {"feedType", m_spFeedTypes.value(id)},
                         {"marketplaceIds", QJsonArray{m_scenario.marketplaceId}},
                         {"createdTime", isoUtc(m_feedSubmitted.value(id))},
                         {"processingStatus", result.status == 200 ? "DONE" : "IN_PROGRESS"}};
        // Feed 12 gets the result document FR12; getFeedDocument and document cut the two letters
        // off again with mid(2).
        if (result.status == 200)
            feed.insert(QStringLiteral("resultFeedDocumentId"), QString(QStringLiteral("FR") + id));
        return jsonReply(200, feed);
    }
    // getFeedDocument: the processing report, served as a document
    if (!id.startsWith(QLatin1String("FR")) || !m_spFeedTypes.contains(id.mid(2)))
        return errors(404, "NotFound", "Feed document not found");
    // Each call issues a URL with a new expiry 300 seconds ahead, so a client whose link has run
    // out can ask again.
    return jsonReply(200, {{"feedDocumentId", id},
                           {"url", QStringLiteral("https://%1/_documents/%2?expires=%3").arg(host, id).arg(now().addSecs(300).toSecsSinceEpoch())}});
}
