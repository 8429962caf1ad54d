// The sandbox's SP-API mode: the dispatch, LWA tokens, access checks, usage plans as 429, pre-signed documents and uploads, Restricted Data Tokens.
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

// Plays the SP-API: the path picks a handler, the handler builds a reply, and planned faults are
// laid over that reply before it is recorded and returned. A client first trades its refresh token
// for an access token, which spAdmission checks along with injected failures and the request
// quota. A restricted token opens one path only. Document and upload URLs need no token and carry
// an expiry time instead. Token maps, buckets and fault counters are members shared by these
// steps, and all expiry times are measured against now().
bool MwsSandbox::isSpApi(const Request &r)
{
    // spApi tests shorter prefixes and sends whatever is left to reportsApi, so a new family of
    // paths needs an entry both here and there.
    return r.path == "/auth/o2/token" || r.path.startsWith("/reports/2021-06-30/") || r.path.startsWith("/_documents/")
           || r.path.startsWith("/orders/2026-01-01/") || r.path.startsWith("/feeds/2021-06-30/") || r.path.startsWith("/_uploads/")
           || r.path == "/batches/products/pricing/v0/listingOffers" || r.path == "/tokens/2021-03-01/restrictedDataToken";
}

// The items of the scenario's orders: an order's own "Items", else the <Item>s of its XML order report.
std::optional<MwsSandbox::Reply> MwsSandbox::spAdmission(const Request &r, const QString &operation)
{
    // An empty optional means the call may go on; otherwise it holds the finished refusal. The
    // order matters: a bad token uses up neither a fault nor quota, and an injected fault costs no
    // quota.
    const QString token = QString::fromUtf8(r.headers.value("x-amz-access-token"));
    const auto known = m_accessTokens.constFind(token);
    const auto rdt = m_restrictedTokens.constFind(token);
    // The path is compared as a whole string, so a restricted token fails on any other path. The
    // cend test has to come first because rdt is dereferenced after it.
    const bool forThisPath = rdt != m_restrictedTokens.cend() && rdt->first == QString::fromUtf8(r.path) && rdt->second > now();
    // Either kind of token is enough. A token whose expiry equals now() is already refused.
    if (token.isEmpty() || ((known == m_accessTokens.cend() || *known <= now()) && !forThisPath))
        return errors(403, "Unauthorized", "Access to requested resource is denied.");
    // after counts the calls let past before the failures begin: after 2 and count 1 give two
    // calls without a fault, one failure, then none. value() is used for the test because
    // operator[] would create an entry for every operation asked about.
    if (m_faults.value(operation).count > 0 && m_faults[operation].after > 0) {
        --m_faults[operation].after;
    } else if (m_faults.value(operation).count > 0) {
        Fault &f = m_faults[operation];
        --f.count;
        return errors(f.status, "InternalFailure", "Injected fault");
    }
    if (spThrottled(operation))
        return errors(429, "QuotaExceeded", "You exceeded your quota for the requested resource.");
    return std::nullopt;
}
// The handler runs first and the reply is altered afterwards, so a feed or token is stored even if
// the client then gets an empty body or a redirect. Handlers that cover several operations receive
// a pointer through which to name the one they found; rates and faults are looked up by that name.
MwsSandbox::Reply MwsSandbox::spApi(const Request &r)
{
    Reply reply;
    QString operation;
    if (r.path == "/auth/o2/token") {
        operation = QStringLiteral("LWA");
        reply = lwaToken(r);
    } else if (r.path.startsWith("/tokens/")) {
        operation = QStringLiteral("createRestrictedDataToken");
        reply = restrictedDataToken(r);
    } else if (r.path.startsWith("/batches/")) {
        operation = QStringLiteral("getListingOffersBatch");
        reply = listingOffersBatch(r);
    } else if (r.path.startsWith("/feeds/")) {
        reply = feedsApi(r, &operation);
    } else if (r.path.startsWith("/_uploads/")) {
        operation = QStringLiteral("upload");
        reply = upload(r);
    } else if (r.path.startsWith("/orders/")) {
        reply = ordersApi(r, &operation);
    } else if (r.path.startsWith("/_documents/")) {
        operation = QStringLiteral("document");
        reply = document(r);
    } else {
        reply = reportsApi(r, &operation);
    }
    // Amazon names the operation's rate with every answer of a usage-planned operation
    if (const double rate = spRate(operation); rate > 0 && reply.status < 500)
        reply.headers.append(qMakePair(QByteArray("x-amzn-RateLimit-Limit"), QByteArray::number(rate, 'g', 6)));
    // This counter and the next go down only on a 2xx reply, so a failed call doesn't use them up.
    // If both are pending, both drop and the HTML body is what remains.
    if (m_empty.value(operation) > 0 && reply.status >= 200 && reply.status < 300) {
        --m_empty[operation];
        reply.body.clear();
    }
    // The status stays 2xx in spite of the 502 in the text, so a client can notice only by the
    // content or its type.
    if (m_nonXml.value(operation) > 0 && reply.status >= 200 && reply.status < 300) {
        --m_nonXml[operation]; // a gateway's error page in front of the service
        reply.body = "<html><body>502 Bad Gateway</body></html>";
        reply.contentType = "text/html";
    }
    // Replaces the whole reply whatever its status, the rate header included. A 307 asks the
    // client to repeat the same method and body at the new location.
    if (auto it = m_redirects.find(operation); it != m_redirects.end() && it->second > 0) {
        --it->second;
        Reply moved;
        moved.status = 307;
        moved.contentType = "text/plain";
        moved.headers.append(qMakePair(QByteArray("Location"), it->first));
        reply = moved;
    }
    // the MWS side's fault controls, by the operation's name
    if (m_truncate.value(operation) > 0) {
        --m_truncate[operation];
        reply.truncate = true;
    }
    // Set after the redirect, which would otherwise discard the delay with the old reply. The
    // operation's own delay beats the one under *, and a counted delay below beats both while its
    // count lasts.
    reply.delayMs = m_delays.value(operation, m_delays.value(QStringLiteral("*"), 0));
    if (auto it = m_delayNext.find(operation); it != m_delayNext.end() && it->second > 0) {
        reply.delayMs = it->first;
        --it->second;
    }
    // Comes last, so that record is handed the reply with all changes made.
    record(r, operation, reply, reply.status >= 400 ? QString::number(reply.status) : QString(), operation != QLatin1String("LWA"));
    return reply;
}
// Checks grant type, client and refresh token in that order, so a request wrong in several ways
// gets the first error. A new token doesn't end earlier ones; each lives until its own expiry.
MwsSandbox::Reply MwsSandbox::lwaToken(const Request &r)
{
    const QUrlQuery form(QString::fromUtf8(r.body));
    // FullyDecoded turns percent escapes back, so a value sent as a%2Fb equals a/b.
    const auto value = [&form](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    if (r.method != "POST" || value("grant_type") != QLatin1String("refresh_token"))
        return jsonReply(400, {{"error", "unsupported_grant_type"}, {"error_description", "The authorization grant type is not supported"}});
    if (value("client_id") != m_scenario.lwaClientId || value("client_secret") != m_scenario.lwaClientSecret)
        return jsonReply(401, {{"error", "invalid_client"}, {"error_description", "Client authentication failed"}});
    if (m_refreshRevoked || value("refresh_token") != m_scenario.lwaRefreshToken)
        return jsonReply(400, {{"error", "invalid_grant"}, {"error_description", "The request has an invalid grant parameter : refresh_token"}});
    const QString token = QStringLiteral("Atza|sandbox-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_accessTokens.insert(token, now().addSecs(3600));
    QJsonObject answer{{"access_token", token}, {"refresh_token", m_scenario.lwaRefreshToken}, {"token_type", "bearer"}};
    // What the client is told is separate from the 3600 seconds enforced above; an undefined value
    // leaves the field out.
    if (!m_lwaExpiresIn.isUndefined())
        answer.insert(QStringLiteral("expires_in"), m_lwaExpiresIn);
    // The token is already stored at this point; only the answer lacks it.
    if (m_lwaWithoutToken)
        answer.remove(QStringLiteral("access_token"));
    return jsonReply(200, answer);
}
namespace {
// The models' usage plans: bucket size, requests per second restored.
const QMap<QString, MwsSandbox::Quota> &spPlans()
{
    // getReport, for example, allows 15 calls at once and then 2 a second, while 0.0167 restores
    // one call in about 60 seconds. An operation without an entry here is not throttled.
    static const QMap<QString, MwsSandbox::Quota> plans{{QStringLiteral("createReport"), {15, 0.0167}},
                                            {QStringLiteral("getReports"), {10, 0.0222}},
                                            {QStringLiteral("getReport"), {15, 2}},
                                            {QStringLiteral("getReportDocument"), {15, 0.0167}},
                                            {QStringLiteral("searchOrders"), {20, 0.0056}},
                                            {QStringLiteral("getOrder"), {30, 0.5}},
                                            {QStringLiteral("createFeedDocument"), {15, 0.5}},
                                            {QStringLiteral("createFeed"), {15, 0.0083}},
                                            {QStringLiteral("getFeed"), {15, 2}},
                                            {QStringLiteral("getFeedDocument"), {10, 0.0222}},
                                            {QStringLiteral("getListingOffersBatch"), {1, 0.5}},
                                            {QStringLiteral("createRestrictedDataToken"), {10, 1}}};
    return plans;
}
} // namespace

// A rate in m_rates overrides the plan for both the header and the throttle. 0 stands for no plan,
// and spApi then sends no header.
double MwsSandbox::spRate(const QString &operation) const
{
    if (m_rates.contains(operation))
        return m_rates.value(operation);
    return spPlans().contains(operation) ? spPlans().value(operation).restorePerSecond : 0.0;
}

// A token bucket without a timer: what was earned since the last call is added when the next one
// arrives. A call that passes costs one token, a refused one nothing.
bool MwsSandbox::spThrottled(const QString &operation)
{
    const auto &plans = spPlans();
    if (!m_throttling || !plans.contains(operation))
        return false;
    Quota q = plans.value(operation);
    q.restorePerSecond = spRate(operation);
    Bucket &b = m_buckets[QStringLiteral("sp:") + operation];
    const QDateTime t = now();
    // A negative count makes the bucket start full. Later calls add the earned share: 0.25 tokens,
    // 2 seconds and a rate of 0.5 give 1.25, so one call passes and 0.25 stays. qMin keeps a long
    // pause from saving up more than q.max.
    if (b.tokens < 0)
        b.tokens = q.max;
    else if (b.at.isValid())
        b.tokens = qMin(q.max, b.tokens + b.at.msecsTo(t) / 1000.0 * q.restorePerSecond);
    // Moved on for refused calls too: their earned share is already in tokens, and the old time
    // would count it twice.
    b.at = t;
    if (b.tokens < 1)
        return true;
    b.tokens -= 1;
    return false;
}
// Serves two kinds of download: FR and a feed id give that feed's processing report, other ids are
// sought among the visible reports. Expiry is tested first, so an expired link gets 403 even for
// an unknown id.
MwsSandbox::Reply MwsSandbox::document(const Request &r)
{
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path.mid(QByteArray("/_documents/").size())));
    const QUrlQuery q(QString::fromUtf8(r.rawQuery));
    const qint64 expires = q.queryItemValue(QStringLiteral("expires")).toLongLong();
    Reply reply;
    reply.contentType = "application/xml";
    // toLongLong gives 0 for a missing or unreadable number, so such a link is refused as well.
    // The second named in expires itself still counts as valid.
    if (expires <= 0 || now().toSecsSinceEpoch() > expires) {
        reply.status = 403;
        reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>";
        return reply;
    }
    if (id.startsWith(QLatin1String("FR")) && m_spFeedTypes.contains(id.mid(2))) {
        const Reply result = getFeedSubmissionResult({{QStringLiteral("FeedSubmissionId"), id.mid(2)}});
        reply.body = result.body;
        reply.contentType = result.contentType;
        return reply;
    }
    for (const SandboxScenario::Report &rep : visibleReports()) {
        if (rep.id != id)
            continue;
        QFile f(m_scenario.folder + QLatin1Char('/') + rep.file);
        // A file that can't be opened ends in the same 404 as an unknown id.
        if (!f.open(QIODevice::ReadOnly))
            break;
        const QByteArray plain = f.readAll();
        // EU flat files as Amazon sends them: windows-1252 under Java's name
        reply.contentType = plain.startsWith('<') ? "text/xml; charset=UTF-8" : "text/plain; charset=Cp1252";
        // gzip-encoded compresses and says so in the header; other values starting with gzip
        // compress without saying so. corrupt sends at most 20 bytes of a gzip stream followed by
        // 64 x, which can't be unpacked. Any other value sends the file as it is.
        if (m_documents == QLatin1String("gzip-encoded"))
            reply.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        reply.body = m_documents.startsWith(QLatin1String("gzip")) ? gzip(plain)
                     : m_documents == QLatin1String("corrupt") ? gzip(plain).left(20) + QByteArray(64, 'x')
                                                               : plain;
        return reply;
    }
    reply.status = 404;
    reply.body = "<Error><Code>NoSuchKey</Code></Error>";
    return reply;
}
// Stores the body for an id issued by createFeedDocument. Here the id and method are tested before
// the expiry, so an unknown id gets 404 even on an expired link.
MwsSandbox::Reply MwsSandbox::upload(const Request &r)
{
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path.mid(QByteArray("/_uploads/").size())));
    const qint64 expires = QUrlQuery(QString::fromUtf8(r.rawQuery)).queryItemValue(QStringLiteral("expires")).toLongLong();
    Reply reply;
    reply.contentType = "application/xml";
    if (r.method != "PUT" || !m_feedDocuments.contains(id)) {
        reply.status = 404;
        reply.body = "<Error><Code>NoSuchUpload</Code></Error>";
        return reply;
    }
    if (expires <= 0 || now().toSecsSinceEpoch() > expires) {
        reply.status = 403;
        reply.body = "<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>";
        return reply;
    }
    // createFeed refuses a document until uploaded is set. A second PUT before the expiry replaces
    // the body.
    m_feedDocuments[id].body = r.body;
    m_feedDocuments[id].uploaded = true;
    reply.body.clear();
    return reply;
}
// The caller needs a valid access token to get a restricted one. The path is stored as sent and
// must equal the path of the later request, or spAdmission won't accept the token.
MwsSandbox::Reply MwsSandbox::restrictedDataToken(const Request &r)
{
    if (r.method != "POST")
        return errors(404, "NotFound", "Resource not found");
    if (const std::optional<Reply> refused = spAdmission(r, QStringLiteral("createRestrictedDataToken")))
        return *refused;
    // A body that isn't JSON or lacks the list yields an empty array, and so the same 400.
    const QJsonArray resources = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("restrictedResources")).toArray();
    if (resources.isEmpty())
        return errors(400, "InvalidInput", "restrictedResources is required");
    if (m_noBuyerRole)
        return errors(403, "Unauthorized", "Application does not have access to one or more requested data elements");
    // one resource a token here: what the program asks
    const QString path = resources.first().toObject().value(QStringLiteral("path")).toString();
    // The example supplies the shape of the answer; insert overwrites its token and lifetime. The
    // 3600 told to the client and the stored expiry have to stay equal.
    QJsonObject answer = spExample("createRestrictedDataToken.200.sandbox-static-0.json");
    const QString token = QStringLiteral("Atz.sprdt|sandbox-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    answer.insert(QStringLiteral("restrictedDataToken"), token);
    answer.insert(QStringLiteral("expiresIn"), 3600);
    m_restrictedTokens.insert(token, {path, now().addSecs(3600)});
    return jsonReply(200, answer);
}
