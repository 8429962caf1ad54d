// Feeds: submission with Amazon's checks of a fulfillment feed, and the processing results.
#include "MwsSandbox.h"
#include "SandboxXml.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QMessageAuthenticationCode>
#include <QStringEncoder>
#include <QUrlQuery>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

using namespace SandboxXml;

// Reads a fulfillment feed in one streaming pass and returns one object per problem, so that bad
// shipments show up in the processing result and not as a refused upload. submitFeed calls it on
// arrival, merges what it finds into the scenario's result and stores that under the new feed id.
// getFeedSubmissionResult later looks the id up, holds the answer back until the processing delay
// has passed on the sandbox clock, and renders the stored result as JSON, a scenario file, flat
// text or XML. checkListingsFeed plays the same part for JSON listings feeds, but its report
// replaces the scenario's result.
QJsonArray MwsSandbox::checkFulfillmentFeed(const QByteArray &body) const
{
    QJsonArray problems;
    auto problem = [&problems](int message, const QString &code, const QString &text) {
        problems.append(QJsonObject{{QStringLiteral("messageId"), message}, {QStringLiteral("code"), code},
                                    {QStringLiteral("message"), text}});
    };
    // With no orders in the scenario this set stays empty, and the test for unknown orders below
    // is skipped.
    QSet<QString> known;
    for (const QJsonObject &o : m_scenario.orders)
        known.insert(o.value(QStringLiteral("AmazonOrderId")).toString());
    QXmlStreamReader r(body);
    // Counts Message elements in document order, starting at 1. Problems carry this position, not
    // the MessageID written in the feed.
    int message = 0;
    QString element, orderId, itemCode, tracking, carrier, date;
    bool hasTracking = false;
    // atEnd() also turns true on a parse error. Messages closed before the error have then been
    // checked; the one still open has not.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            element = r.name().toString();
            if (element == QLatin1String("Message")) {
                // The collected texts are cleared per message, so a value missing here cannot be
                // covered by the one from the previous shipment.
                ++message;
                orderId.clear();
                itemCode.clear();
                tracking.clear();
                carrier.clear();
                date.clear();
                hasTracking = false;
            }
            // Set on the start tag because an empty element delivers no text: this is what tells
            // an empty tracking number from an absent one.
            hasTracking |= element == QLatin1String("ShipperTrackingNumber");
        } else if (r.isCharacters() && !r.isWhitespace()) {
            // Text is appended because the reader may deliver one element's content in several
            // pieces, for example around a CDATA section.
            if (element == QLatin1String("AmazonOrderID"))
                orderId += r.text();
            else if (element == QLatin1String("AmazonOrderItemCode"))
                itemCode += r.text();
            else if (element == QLatin1String("ShipperTrackingNumber"))
                tracking += r.text();
            else if (element == QLatin1String("CarrierName") || element == QLatin1String("CarrierCode"))
                carrier += r.text();
            else if (element == QLatin1String("FulfillmentDate"))
                date += r.text();
        } else if (r.isEndElement()) {
            // Forgetting the name at each end tag keeps text that follows a closed child from
            // being added to that child's value.
            element.clear();
            if (r.name() == QLatin1String("Message")) {
                // The id is compared untrimmed, so blanks around it make the order unknown,
                // whereas tracking, carrier and date are trimmed before their tests.
                if (!known.isEmpty() && !known.contains(orderId))
                    problem(message, QStringLiteral("18028"),
                            QStringLiteral("The data you submitted is incomplete or invalid. Unknown AmazonOrderID ") + orderId);
                if (itemCode.isEmpty())
                    problem(message, QStringLiteral("18028"), QStringLiteral("AmazonOrderItemCode missing"));
                // A shipment without tracking (a letter) leaves the element out; an empty one is refused.
                if (hasTracking && tracking.trimmed().isEmpty())
                    problem(message, QStringLiteral("18028"), QStringLiteral("ShipperTrackingNumber empty"));
                // CarrierName and CarrierCode feed the same variable, so either one satisfies this
                // test.
                if (carrier.trimmed().isEmpty())
                    problem(message, QStringLiteral("18028"), QStringLiteral("CarrierName missing"));
                if (!QDateTime::fromString(date.trimmed(), Qt::ISODate).isValid())
                    problem(message, QStringLiteral("18028"), QStringLiteral("FulfillmentDate missing or invalid"));
            }
        }
    }
    // Message number 0 marks a problem of the whole document, as real messages count from 1.
    // Problems found before the error stay in the list.
    if (r.hasError())
        problem(0, QStringLiteral("5001"), QStringLiteral("XML Parsing Error at Line %1: %2").arg(r.lineNumber()).arg(r.errorString()));
    return problems;
}

// Accepts a feed once its MD5 matches, settles its processing result at once and answers with the
// new id. Content problems do not fail the call: the client meets them only through
// getFeedSubmissionResult, as with the real service.
MwsSandbox::Reply MwsSandbox::submitFeed(const QMap<QString, QString> &p, const Request &req)
{
    const QString action = QStringLiteral("SubmitFeed");
    QString expected = p.value(QStringLiteral("ContentMD5Value"));
    // The parameter wins over the header. Header names are stored in lower case, so the lookup has
    // to use that spelling.
    if (expected.isEmpty())
        expected = QString::fromLatin1(req.headers.value("content-md5"));
    if (expected.isEmpty())
        return error(400, QStringLiteral("MissingParameter"), QStringLiteral("The request must contain ContentMD5Value."), action);
    // The digest is the Base64 of the 16 raw MD5 bytes, 24 characters ending in "==", not the 32
    // hex digits. It covers the body exactly as received.
    const QString actual = QString::fromLatin1(QCryptographicHash::hash(req.body, QCryptographicHash::Md5).toBase64());
    if (expected != actual)
        return error(400, QStringLiteral("ContentMD5DoesNotMatch"),
                     QStringLiteral("the Content-MD5 HTTP header you passed for your feed (") + expected
                         + QStringLiteral(") did not match the Content-MD5 we calculated for your feed (") + actual
                         + QStringLiteral(")"),
                     action);
    // Taken only after the MD5 checks, so a refused submission uses up no id and leaves no entry
    // or file behind.
    const QString id = QString::number(m_nextId++);
    const QString type = p.value(QStringLiteral("FeedType"));
    m_feeds.insert(id, type);
    m_feedSubmitted.insert(id, now());
    // The post-increment passes 0 for the first feed of a type, 1 for the second and so on,
    // counted separately per type. A scenario can thus answer successive feeds differently.
    QJsonObject result = m_scenario.feedResult(type, m_feedsOfType[type]++);
    QJsonArray problems;
    if (type == QLatin1String("_POST_ORDER_FULFILLMENT_DATA_")) {
        problems = checkFulfillmentFeed(req.body);
        // A result that names a file is served as it stands, so found problems are not merged into
        // it. Otherwise they follow the errors the scenario already lists.
        if (!problems.isEmpty() && !result.contains(QStringLiteral("file"))) {
            QJsonArray errors = result.value(QStringLiteral("errors")).toArray();
            for (const QJsonValue &e : problems)
                errors.append(e);
            result.insert(QStringLiteral("errors"), errors);
        }
    }
    // The scenario's choice is dropped for this type, though its per-type counter has already
    // moved on.
    if (type == QLatin1String("JSON_LISTINGS_FEED"))
        result = checkListingsFeed(req.body, id);
    // Stored now, not worked out when asked for, so changing the listed SKUs later does not alter
    // the outcome of a feed already submitted.
    m_feedResults.insert(id, result);

    // The unchanged bytes go to disk under the feed id for later inspection. The reply does not
    // depend on the file: if it cannot be opened, the submission is still accepted.
    QFile body(m_received + QStringLiteral("/feeds/") + id + QStringLiteral(".body"));
    if (body.open(QIODevice::WriteOnly))
        body.write(req.body);
    // The problems are written here even when a scenario file keeps them out of the processing
    // result.
    QFile meta(m_received + QStringLiteral("/feeds/") + id + QStringLiteral(".json"));
    if (meta.open(QIODevice::WriteOnly))
        meta.write(QJsonDocument(QJsonObject{{QStringLiteral("FeedSubmissionId"), id},
                                             {QStringLiteral("FeedType"), type},
                                             {QStringLiteral("FeedOptions"), p.value(QStringLiteral("FeedOptions"))},
                                             {QStringLiteral("PurgeAndReplace"), p.value(QStringLiteral("PurgeAndReplace"))},
                                             {QStringLiteral("MarketplaceIdList.Id.1"), p.value(QStringLiteral("MarketplaceIdList.Id.1"))},
                                             {QStringLiteral("ContentMD5Value"), expected},
                                             {QStringLiteral("size"), int(req.body.size())},
                                             {QStringLiteral("problems"), problems},
                                             {QStringLiteral("received"), now().toString(Qt::ISODate)}})
                       .toJson());

    Doc d(QStringLiteral("SubmitFeedResponse"), kReportsNs);
    d.w.writeStartElement(QStringLiteral("SubmitFeedResult"));
    d.w.writeStartElement(QStringLiteral("FeedSubmissionInfo"));
    d.w.writeTextElement(QStringLiteral("FeedSubmissionId"), id);
    d.w.writeTextElement(QStringLiteral("FeedType"), type);
    d.w.writeTextElement(QStringLiteral("SubmittedDate"), mwsDate(now()));
    // The status is fixed: even a feed whose stored result holds errors is reported as just
    // submitted.
    d.w.writeTextElement(QStringLiteral("FeedProcessingStatus"), QStringLiteral("_SUBMITTED_"));
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}

// Turns the result stored at submission into a reply. The forms are tried in order: JSON report,
// scenario file, flat summary, XML processing report; the first that applies returns.
MwsSandbox::Reply MwsSandbox::getFeedSubmissionResult(const QMap<QString, QString> &p)
{
    const QString id = p.value(QStringLiteral("FeedSubmissionId"));
    if (!m_feeds.contains(id))
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid FeedSubmissionId ") + id,
                     QStringLiteral("GetFeedSubmissionResult"));
    const int delay = m_scenario.feedResults.value(QStringLiteral("processingDelaySeconds")).toInt(120);
    // Both times come from the sandbox clock, so moving it forward makes a result ready without
    // waiting. With the default of 120 seconds, a feed sent at 10:00:00 is refused at 10:01:59 and
    // served from 10:02:00.
    if (now() < m_feedSubmitted.value(id).addSecs(delay))
        return error(404, QStringLiteral("FeedProcessingResultNotReady"),
                     QStringLiteral("Feed Submission Result is not ready for Feed ") + id, QStringLiteral("GetFeedSubmissionResult"));
    const QJsonObject chosen = m_feedResults.value(id);
    Reply r;
    if (chosen.contains(QStringLiteral("jsonReport"))) {
        // the listings feed's report is JSON, as Amazon's processing report schema gives it
        r.body = QJsonDocument(chosen.value(QStringLiteral("jsonReport")).toObject()).toJson(QJsonDocument::Compact);
        r.contentType = QByteArrayLiteral("application/json");
        return r;
    }
    const QString file = chosen.value(QStringLiteral("file")).toString();
    if (!file.isEmpty()) {
        r.body = m_scenario.file(file);
        // Content that starts with '<' after leading whitespace keeps the reply's default type,
        // text/xml; anything else is sent as flat text.
        if (!r.body.trimmed().startsWith('<'))
            r.contentType = QByteArrayLiteral("text/plain; charset=windows-1252");
        // The digest must be taken from the final body, since a client can compare it with the
        // bytes it receives.
        r.headers.append({"Content-MD5", QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toBase64()});
        return r;
    }
    const QJsonArray errors = chosen.value(QStringLiteral("errors")).toArray();
    const QJsonArray warnings = chosen.value(QStringLiteral("warnings")).toArray();
    // A scenario that gives no count stands for a feed of one message.
    const int processed = chosen.value(QStringLiteral("processed")).toInt(1);
    // Without an explicit figure, each error entry takes one off: 5 processed with 2 errors gives
    // 3 successful. Several errors can belong to one message, so 1 processed with 3 errors would
    // give -2; qMax holds it at 0. Warnings do not count against success.
    const int successful = chosen.value(QStringLiteral("successful")).toInt(qMax(0, processed - int(errors.size())));
    // Invoice uploads are answered as Amazon does: a flat-file processing summary.
    const QString form = chosen.value(QStringLiteral("form")).toString(
        m_feeds.value(id) == QLatin1String("_UPLOAD_VAT_INVOICE_") ? QStringLiteral("flat") : QStringLiteral("xml"));
    // The feed type only sets the default; a "form" in the stored result overrides it either way.
    if (form == QLatin1String("flat")) {
        QString text = QStringLiteral("Feed Processing Summary:\n\tNumber of records processed\t\t%1\n\tNumber of records successful\t\t%2\n\n")
                           .arg(processed)
                           .arg(successful);
        // The column titles appear only when at least one row follows, so a clean result ends
        // after the summary.
        if (!errors.isEmpty() || !warnings.isEmpty())
            text += QStringLiteral("original-record-number\tsku\terror-code\terror-type\terror-message\n");
        auto rows = [&text](const QJsonArray &list, const QString &kind) {
            for (const QJsonValue &v : list) {
                const QJsonObject e = v.toObject();
                // The two tabs after the record number leave the sku column empty. Without them,
                // each later value would move one column to the left.
                text += QString::number(e.value(QStringLiteral("messageId")).toInt(1)) + QStringLiteral("\t\t")
                        + e.value(QStringLiteral("code")).toVariant().toString() + QLatin1Char('\t') + kind + QLatin1Char('\t')
                        + e.value(QStringLiteral("message")).toString() + QLatin1Char('\n');
            }
        };
        rows(errors, QStringLiteral("Error"));
        rows(warnings, QStringLiteral("Warning"));
        r.body = text.toLatin1();
        r.contentType = QByteArrayLiteral("text/plain; charset=windows-1252");
        r.headers.append({"Content-MD5", QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toBase64()});
        return r;
    }
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("AmazonEnvelope"));
    // The prefix has to be declared before the attribute below uses the same namespace URI;
    // otherwise the writer would make up a prefix of its own.
    w.writeNamespace(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"), QStringLiteral("xsi"));
    w.writeAttribute(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"), QStringLiteral("noNamespaceSchemaLocation"),
                     QStringLiteral("amzn-envelope.xsd"));
    w.writeStartElement(QStringLiteral("Header"));
    w.writeTextElement(QStringLiteral("DocumentVersion"), QStringLiteral("1.02"));
    w.writeTextElement(QStringLiteral("MerchantIdentifier"), m_scenario.merchantId);
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("MessageType"), QStringLiteral("ProcessingReport"));
    w.writeStartElement(QStringLiteral("Message"));
    w.writeTextElement(QStringLiteral("MessageID"), QStringLiteral("1"));
    w.writeStartElement(QStringLiteral("ProcessingReport"));
    w.writeTextElement(QStringLiteral("DocumentTransactionID"), id);
    w.writeTextElement(QStringLiteral("StatusCode"), QStringLiteral("Complete"));
    w.writeStartElement(QStringLiteral("ProcessingSummary"));
    w.writeTextElement(QStringLiteral("MessagesProcessed"), QString::number(processed));
    w.writeTextElement(QStringLiteral("MessagesSuccessful"), QString::number(successful));
    // Counts error entries, not distinct messages, so a message with two problems adds two.
    w.writeTextElement(QStringLiteral("MessagesWithError"), QString::number(errors.size()));
    w.writeTextElement(QStringLiteral("MessagesWithWarning"), QString::number(warnings.size()));
    w.writeEndElement();
    // Writes one Result per entry. An entry without messageId is put down to message 1, while the
    // 0 of a parse error is kept, since the default applies only to a missing or non-integer
    // value.
    auto results = [&w](const QJsonArray &list, const QString &code) {
        for (const QJsonValue &v : list) {
            const QJsonObject e = v.toObject();
            w.writeStartElement(QStringLiteral("Result"));
            w.writeTextElement(QStringLiteral("MessageID"), QString::number(e.value(QStringLiteral("messageId")).toInt(1)));
            w.writeTextElement(QStringLiteral("ResultCode"), code);
            w.writeTextElement(QStringLiteral("ResultMessageCode"), e.value(QStringLiteral("code")).toVariant().toString());
            w.writeTextElement(QStringLiteral("ResultDescription"), e.value(QStringLiteral("message")).toString());
            w.writeEndElement();
        }
    };
    // ProcessingSummary is already closed here, so the Result elements become its siblings inside
    // ProcessingReport, errors before warnings.
    results(errors, QStringLiteral("Error"));
    results(warnings, QStringLiteral("Warning"));
    // Closes ProcessingReport, Message and AmazonEnvelope, in that order.
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    r.body = xml;
    r.headers.append({"Content-MD5", QCryptographicHash::hash(xml, QCryptographicHash::Md5).toBase64()});
    return r;
}

// Checks each message of a JSON listings feed and returns the finished report under the key
// "jsonReport", which makes getFeedSubmissionResult send it as JSON. It changes no state; the
// caller stores the outcome.
QJsonObject MwsSandbox::checkListingsFeed(const QByteArray &body, const QString &feedId) const
{
    // What Amazon's processing checks of a stock patch: the header's seller and version, each message's id, SKU,
    // a PATCH of fulfillment_availability with a whole quantity of 0 or more, and a SKU the seller lists.
    const QJsonObject feed = QJsonDocument::fromJson(body).object();
    QJsonArray issues;
    int processed = 0, invalid = 0;
    const QJsonObject header = feed.value(QStringLiteral("header")).toObject();
    // A wrong header is not an issue of its own: it is charged to each message below. A body that
    // does not parse as an object gives no messages, and so a report with all counts at 0.
    const bool headerOk = header.value(QStringLiteral("sellerId")).toString() == m_scenario.merchantId
                          && header.value(QStringLiteral("version")).toString() == QLatin1String("2.0");
    QSet<int> ids;
    for (const QJsonValue &v : feed.value(QStringLiteral("messages")).toArray()) {
        const QJsonObject m = v.toObject();
        ++processed;
        // A missing or non-integer id becomes -1, which the test for a positive id refuses.
        const int messageId = m.value(QStringLiteral("messageId")).toInt(-1);
        const QString sku = m.value(QStringLiteral("sku")).toString();
        QString problem;
        const QJsonArray patches = m.value(QStringLiteral("patches")).toArray();
        // first() on an empty array gives an undefined value, and converting that gives an empty
        // object. Missing levels therefore need no checks of their own; they end in an empty path
        // or an undefined quantity, which the tests below refuse.
        const QJsonObject patch = patches.first().toObject();
        const QJsonValue quantity = patch.value(QStringLiteral("value")).toArray().first().toObject().value(QStringLiteral("quantity"));
        // The first failing test decides, so a message has at most one problem. In the quantity
        // test toInt() gives 0 for a value that is no whole int: 2.5 is compared with 0 and
        // refused, while 0 equals 0 and passes. The string "5" is refused because it is not a JSON
        // number.
        if (!headerOk)
            problem = QStringLiteral("The header does not name this seller or version 2.0.");
        else if (messageId < 1 || ids.contains(messageId))
            problem = QStringLiteral("messageId must be a positive integer unique within the feed.");
        else if (sku.isEmpty() || sku.size() > 40)
            problem = QStringLiteral("sku is required (at most 40 characters).");
        else if (m.value(QStringLiteral("operationType")).toString() != QLatin1String("PATCH") || patches.size() != 1
                 || patch.value(QStringLiteral("path")).toString() != QLatin1String("/attributes/fulfillment_availability"))
            problem = QStringLiteral("Only a PATCH of /attributes/fulfillment_availability is expected here.");
        else if (!quantity.isDouble() || quantity.toDouble() < 0 || quantity.toDouble() != double(quantity.toInt()))
            problem = QStringLiteral("quantity must be a whole number of 0 or more.");
        else if (!m_listedSkus.isEmpty() && !m_listedSkus.contains(sku))
            problem = QStringLiteral("The SKU '%1' does not exist in this seller's listings.").arg(sku);
        // Ids of refused messages are remembered too, so a later message that repeats one is
        // refused even if the first was invalid.
        ids.insert(messageId);
        if (!problem.isEmpty()) {
            ++invalid;
            issues.append(QJsonObject{{"messageId", messageId}, {"sku", sku}, {"code", "4000001"}, {"severity", "ERROR"}, {"message", problem}});
        }
    }
    // One issue per invalid message means errors equals messagesInvalid. Three messages with one
    // bad SKU give 3 processed, 2 accepted, 1 invalid and 1 error.
    const QJsonObject report{{"header", QJsonObject{{"sellerId", m_scenario.merchantId}, {"version", "2.0"}, {"feedId", feedId}}},
                             {"issues", issues},
                             {"summary", QJsonObject{{"errors", int(issues.size())},
                                                     {"warnings", 0},
                                                     {"messagesProcessed", processed},
                                                     {"messagesAccepted", processed - invalid},
                                                     {"messagesInvalid", invalid}}}};
    return {{"jsonReport", report}};
}
