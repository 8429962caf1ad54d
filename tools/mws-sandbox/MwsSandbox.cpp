// The sandbox itself: requests checked, signed, throttled and recorded; the control endpoint.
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

// The throttling flag is read from m_scenario because the parameter has already been moved from.
// Creating the feeds folder also creates the received folder above it, where the request log goes.
MwsSandbox::MwsSandbox(SandboxScenario scenario, const QString &receivedFolder)
    : m_scenario(std::move(scenario)), m_received(receivedFolder), m_throttling(m_scenario.throttling),
      m_quotas(defaultQuotas())
{
    QDir().mkpath(m_received + QStringLiteral("/feeds"));
}

// Each entry is the bucket size and the tokens restored per second: 1.0 / 60 gives one request
// back a minute, 1.0 / 120 one every two minutes. An action without an entry is not throttled.
QMap<QString, MwsSandbox::Quota> MwsSandbox::defaultQuotas()
{
    // Maximum request quota and restore rate as MWS documents them.
    return {
        {QStringLiteral("ListOrders"), {6, 1.0 / 60}},
        {QStringLiteral("ListOrdersByNextToken"), {6, 1.0 / 60}},
        {QStringLiteral("GetOrder"), {6, 1.0 / 60}},
        {QStringLiteral("GetReportList"), {10, 1.0 / 60}},
        {QStringLiteral("GetReport"), {15, 1.0 / 60}},
        {QStringLiteral("RequestReport"), {15, 1.0 / 60}},
        {QStringLiteral("SubmitFeed"), {15, 1.0 / 120}},
        {QStringLiteral("GetFeedSubmissionResult"), {15, 1.0 / 60}},
        // 10 items a second: a request of 20 SKUs every two seconds
        {QStringLiteral("GetLowestOfferListingsForSKU"), {20, 0.5}},
    };
}

// The sandbox's own clock, used for timestamp checks, quotas and log times. A frozen time wins;
// otherwise real time is shifted by the offset.
QDateTime MwsSandbox::now() const
{
    if (m_frozenAt.isValid())
        return m_frozenAt;
    return QDateTime::currentDateTimeUtc().addMSecs(m_offsetMs);
}

void MwsSandbox::setNow(const QDateTime &utc, bool frozen)
{
    // An invalid date means the clock runs. For a running clock set one hour ahead the offset is
    // 3600000 ms, and time goes on from there.
    m_frozenAt = frozen ? utc.toUTC() : QDateTime();
    m_offsetMs = QDateTime::currentDateTimeUtc().msecsTo(utc.toUTC()); // to the millisecond: quotas restore in parts of a second
}

// Replaces an earlier fault for the same action rather than adding to its count.
void MwsSandbox::failNext(const QString &action, int count, int status, const QString &code, int after)
{
    m_faults[action] = Fault{count, status, code, after};
}

// Puts clock, faults, delays and quotas back to their start, with throttling as the scenario has
// it. The log and the feeds already written to disk stay.
void MwsSandbox::reset()
{
    m_faults.clear();
    m_delays.clear();
    m_delayNext.clear();
    m_truncate.clear();
    m_nonXml.clear();
    m_buckets.clear();
    m_offsetMs = 0;
    m_frozenAt = QDateTime();
    m_throttling = m_scenario.throttling;
}

// Percent-encodes byte by byte as the signature needs it: letters, digits and - _ . ~ stay, the
// rest becomes % with two upper-case hex digits. A space gives %20 and "é", two bytes in UTF-8,
// gives %C3%A9.
QByteArray MwsSandbox::mwsEncode(const QByteArray &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : utf8) {
        // Plain char may be signed; without the cast a byte above 127 would give a negative index
        // into hex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QString MwsSandbox::requestId() const
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

MwsSandbox::Reply MwsSandbox::error(int status, const QString &code, const QString &message,
                                     const QString &action) const
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("ErrorResponse"));
    w.writeDefaultNamespace(sectionOf(action).ns);
    w.writeStartElement(QStringLiteral("Error"));
    // Statuses from 500 up blame the service (Receiver), lower ones the caller (Sender).
    w.writeTextElement(QStringLiteral("Type"), status >= 500 ? QStringLiteral("Receiver") : QStringLiteral("Sender"));
    w.writeTextElement(QStringLiteral("Code"), code);
    w.writeTextElement(QStringLiteral("Message"), message);
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("RequestId"), requestId());
    w.writeEndElement();
    w.writeEndDocument();
    Reply r;
    r.status = status;
    r.body = xml;
    return r;
}

// Returns an empty string if the request may go on, else the error code, with status and message
// filled in. The first failing test decides, so the order fixes which error a client sees when
// several things are wrong.
QString MwsSandbox::check(const QString &action, const QMap<QString, QString> &p, const Request &r, int *status,
                          QString *message) const
{
    auto fail = [&](int s, const char *code, const QString &m) {
        *status = s;
        *message = m;
        return QString::fromLatin1(code);
    };
    // Presence is enough here; the action's own parameters further down must also be non-empty.
    for (const char *name : {"AWSAccessKeyId", "Action", "SignatureMethod", "SignatureVersion", "Timestamp", "Version",
                             "Signature"})
        if (!p.contains(QLatin1String(name)))
            return fail(400, "MissingParameter", QStringLiteral("The request must contain the parameter ") + QLatin1String(name) + QLatin1Char('.'));
    if (p.value(QStringLiteral("AWSAccessKeyId")) != m_scenario.accessKeyId)
        return fail(401, "InvalidAccessKeyId", QStringLiteral("The AWS Access Key Id you provided does not exist in our records."));
    if (p.value(QStringLiteral("SignatureMethod")) != QLatin1String("HmacSHA256")
        && p.value(QStringLiteral("SignatureMethod")) != QLatin1String("HmacSHA1"))
        return fail(400, "InvalidParameterValue", QStringLiteral("Invalid SignatureMethod"));
    if (p.value(QStringLiteral("SignatureVersion")) != QLatin1String("2"))
        return fail(400, "InvalidParameterValue", QStringLiteral("Invalid SignatureVersion"));

    // The signature over the parameters as MWS rebuilds them from the decoded query.
    QList<QPair<QByteArray, QByteArray>> pairs;
    // The signature cannot cover itself, so it is left out. Encoding the decoded values anew
    // removes differences in spelling: a client's %3a and %3A both count as %3A.
    for (auto it = p.begin(); it != p.end(); ++it)
        if (it.key() != QLatin1String("Signature"))
            pairs.append({mwsEncode(it.key().toUtf8()), mwsEncode(it.value().toUtf8())});
    // The map's order is not enough, since the encoded names are what must be sorted. "a1" comes
    // before "a:" as plain text, but "a%3A" comes before "a1".
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray canonical;
    for (const auto &pair : pairs)
        canonical += (canonical.isEmpty() ? "" : "&") + pair.first + '=' + pair.second;
    const QByteArray hostHeader = r.headers.value("host").toLower();
    // Drops the port: "localhost:8443" becomes "localhost".
    const QByteArray hostOnly = hostHeader.contains(':') ? hostHeader.left(hostHeader.lastIndexOf(':')) : hostHeader;
    const QCryptographicHash::Algorithm algo = p.value(QStringLiteral("SignatureMethod")) == QLatin1String("HmacSHA1")
                                                   ? QCryptographicHash::Sha1
                                                   : QCryptographicHash::Sha256;
    bool matches = false;
    // Clients differ in whether they sign the host with its port, so a signature over either form
    // is accepted.
    for (const QByteArray &host : {hostOnly, hostHeader}) {
        // The string to sign is method, host, path and sorted query on four lines; changing a
        // separator makes valid signatures fail.
        const QByteArray sts = r.method + '\n' + host + '\n' + r.path + '\n' + canonical;
        const QByteArray mac = QMessageAuthenticationCode::hash(sts, m_scenario.secretAccessKey.toUtf8(), algo).toBase64();
        matches = matches || mac == p.value(QStringLiteral("Signature")).toLatin1();
    }
    if (!matches)
        return fail(403, "SignatureDoesNotMatch",
                    QStringLiteral("The request signature we calculated does not match the signature you provided. "
                                   "Check your AWS Secret Access Key and signing method. Consult the service documentation for details."));

    const QDateTime ts = parseDate(p.value(QStringLiteral("Timestamp")));
    // Allows 15 minutes either way, measured on the sandbox clock. Once that clock is set an hour
    // ahead, a client that stamps requests with real time gets RequestExpired.
    if (!ts.isValid() || qAbs(ts.secsTo(now())) > 15 * 60)
        return fail(400, "RequestExpired", QStringLiteral("Request has expired. Timestamp date is ") + p.value(QStringLiteral("Timestamp")));

    if (!requiredParams().contains(action))
        return fail(400, "InvalidAction", QStringLiteral("The action ") + action + QStringLiteral(" is not valid for this web service."));
    const Section section = sectionOf(action);
    if (r.path != section.path || p.value(QStringLiteral("Version")) != QLatin1String(section.version))
        return fail(400, "InvalidParameterValue", QStringLiteral("Invalid Version or path for ") + action);
    for (const QString &name : requiredParams().value(action))
        if (p.value(name).isEmpty())
            return fail(400, "MissingParameter", QStringLiteral("The request must contain the parameter ") + name + QLatin1Char('.'));
    // SellerId wins over Merchant when both are sent. With neither, seller is empty and is
    // compared like any other value.
    const QString seller = p.contains(QStringLiteral("SellerId")) ? p.value(QStringLiteral("SellerId")) : p.value(QStringLiteral("Merchant"));
    if (seller != m_scenario.merchantId)
        return fail(401, "AccessDenied", QStringLiteral("Access to the seller ") + seller + QStringLiteral(" is denied."));
    return {};
}

// A token bucket per action: true means refuse. An allowed request takes one token, a refused one
// takes none.
bool MwsSandbox::throttled(const QString &action)
{
    if (!m_throttling || !m_quotas.contains(action))
        return false;
    const Quota q = m_quotas.value(action);
    // A reference, because the new token count and time must be kept for the next request.
    Bucket &b = m_buckets[action];
    const QDateTime t = now();
    // A negative count marks a bucket that has not been filled yet; it starts full.
    if (b.tokens < 0) {
        b.tokens = q.max;
    } else {
        // Adds what was restored since the last request, in fractions, up to the maximum. For
        // ListOrders an empty bucket holds 1.5 tokens after 90 seconds: one request passes and 0.5
        // remains. On a frozen clock nothing is restored.
        b.tokens = qMin(q.max, b.tokens + b.at.msecsTo(t) / 1000.0 * q.restorePerSecond);
    }
    // Set for refused requests too, since their waiting time is already counted in tokens and must
    // not be added twice.
    b.at = t;
    if (b.tokens < 1.0)
        return true;
    b.tokens -= 1.0;
    return false;
}

// Appends one JSON object for the request. If the log can't be opened, the request goes unrecorded
// and the answer is not affected.
void MwsSandbox::record(const Request &r, const QString &action, const Reply &reply, const QString &code, bool withBody)
{
    QFile log(m_received + QStringLiteral("/requests.log"));
    if (!log.open(QIODevice::Append))
        return;
    QJsonObject o{{QStringLiteral("time"), now().toString(Qt::ISODate)},
                  {QStringLiteral("action"), action},
                  {QStringLiteral("path"), QString::fromUtf8(r.path)},
                  {QStringLiteral("query"), QString::fromUtf8(r.rawQuery)},
                  {QStringLiteral("status"), reply.status},
                  {QStringLiteral("method"), QString::fromLatin1(r.method)}};
    // Bodies of 65536 bytes or more are left out to keep log lines short.
    if (withBody && !r.body.isEmpty() && r.body.size() < 65536)
        o.insert(QStringLiteral("body"), QString::fromUtf8(r.body));
    if (!code.isEmpty())
        o.insert(QStringLiteral("error"), code);
    // the SP-API's JSON answers too, for the check against the models' response schemas
    if (withBody && reply.contentType.startsWith("application/json") && reply.body.size() < 262144)
        o.insert(QStringLiteral("response"), QString::fromUtf8(reply.body));
    // Compact JSON escapes line breaks inside strings, so the log can be read one line per
    // request.
    log.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

MwsSandbox::Reply MwsSandbox::serviceFile(const Request &r) const
{
    Reply reply;
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path));
    // The test for ".." runs on the decoded path, so "%2e%2e" is caught as well. An empty file
    // looks the same as a missing one and gives 404.
    const QByteArray body = path.contains(QLatin1String("..")) ? QByteArray() : m_scenario.file(QStringLiteral("service") + path);
    if (body.isEmpty()) {
        reply.status = 404;
        reply.contentType = "text/html";
        reply.body = "<html><body>404 Not Found</body></html>";
        return reply;
    }
    reply.status = 200;
    reply.body = body;
    if (path.endsWith(QLatin1String(".htm")) || path.endsWith(QLatin1String(".php")))
        reply.contentType = "text/html; charset=utf-8";
    else if (path.endsWith(QLatin1String(".txt")) || path.endsWith(QLatin1String(".INF")))
        reply.contentType = "text/plain; charset=utf-8";
    else
        reply.contentType = "application/octet-stream";
    return reply;
}

// Routes the request: control calls first, then the SP-API, then plain GETs, and the rest as MWS
// calls. Injected faults, delays and the log entry below apply to that last group; the others
// return before them.
MwsSandbox::Reply MwsSandbox::handle(const Request &r)
{
    if (r.path.startsWith("/_control"))
        return control(r);
    if (isSpApi(r))
        return spApi(r);
    // The vendor's service host (support files, update description, address page, help): files of the
    // scenario's "service" folder under their path. MWS itself is asked by POST only.
    if (r.method == "GET")
        return serviceFile(r);

    QMap<QString, QString> p;
    // Splits before decoding, so an encoded & or = stays inside its value. A repeated name keeps
    // its last value, and a plus sign is not turned into a space.
    for (const QByteArray &part : r.rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        p.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                 QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    const QString action = p.value(QStringLiteral("Action"));

    Reply reply;
    QString code;
    int status = 0;
    QString message;
    // A request that fails the check uses up neither an injected fault nor a token, and an
    // injected fault takes no token either.
    code = check(action, p, r, &status, &message);
    if (!code.isEmpty()) {
        reply = error(status, code, message, action);
    } else if (m_faults.value(action).count > 0) {
        // Taken by reference so that the lowered count is kept.
        Fault &f = m_faults[action];
        --f.count;
        code = f.code;
        reply = error(f.status, f.code, QStringLiteral("Injected fault"), action);
    } else if (throttled(action)) {
        code = QStringLiteral("RequestThrottled");
        reply = error(503, code, QStringLiteral("Request is throttled"), action);
    } else {
        reply = serve(action, p, r);
        // serve() returns just the finished answer, so the error code for the log is read back
        // from its XML. atEnd() also becomes true on malformed XML, which ends the loop.
        if (reply.status >= 400) {
            QXmlStreamReader x(reply.body);
            while (!x.atEnd())
                if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("Code")) {
                    code = x.readElementText();
                    break;
                }
        }
    }

    // Runs after the answer is built, so it hits error answers too. It swaps body and content type
    // but keeps the status: a successful call still carries its success status with this HTML.
    if (m_nonXml.value(action) > 0) {
        --m_nonXml[action];
        reply.body = "<html><body><h1>503 Service Unavailable</h1>";
        reply.contentType = "text/html";
    }
    if (m_truncate.value(action) > 0) {
        --m_truncate[action];
        reply.truncate = true;
    }
    // The action's own delay comes first, then the one stored under "*", then none.
    reply.delayMs = m_delays.value(action, m_delays.value(QStringLiteral("*"), 0));
    // A one-time delay replaces the standing delay instead of adding to it.
    if (auto it = m_delayNext.find(action); it != m_delayNext.end() && it->second > 0) {
        reply.delayMs = it->first;
        --it->second;
    }
    record(r, action, reply, code);
    return reply;
}

// Runs the command named in the path after /_control/, with its settings in the query. Callers
// from other hosts get 403 before anything is read or changed.
MwsSandbox::Reply MwsSandbox::control(const Request &r)
{
    Reply ok;
    ok.contentType = "text/plain";
    ok.body = "ok\n";
    if (!r.fromLoopback) {
        ok.status = 403;
        ok.body = "control only from loopback\n";
        return ok;
    }
    const QUrlQuery q(QString::fromUtf8(r.rawQuery));
    const QString action = q.queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
    // A missing count means 1; text that is not a number gives 0.
    const int count = q.hasQueryItem(QStringLiteral("count")) ? q.queryItemValue(QStringLiteral("count")).toInt() : 1;
    const QByteArray what = r.path.mid(QByteArray("/_control/").size());
    if (what == "throttling") {
        // Anything but on=0 switches throttling on, even a missing value. The buckets are dropped
        // so that quotas start full again.
        m_throttling = q.queryItemValue(QStringLiteral("on")) != QLatin1String("0");
        m_buckets.clear();
    } else if (what == "fail") {
        // With "fail?action=ListOrders&count=2" the next two ListOrders calls that pass the check
        // get 503 InternalError; after that the action is served again.
        failNext(action, count, q.queryItemValue(QStringLiteral("status")).toInt() > 0 ? q.queryItemValue(QStringLiteral("status")).toInt() : 503,
                 q.hasQueryItem(QStringLiteral("code")) ? q.queryItemValue(QStringLiteral("code")) : QStringLiteral("InternalError"));
    } else if (what == "delay") {
        // The presence of count decides: with it the delay is for the next calls of that action,
        // without it the delay stands. A standing delay without an action goes under "*".
        if (q.hasQueryItem(QStringLiteral("count")))
            delayNext(action, q.queryItemValue(QStringLiteral("ms")).toInt(), count);
        else
            delay(action.isEmpty() ? QStringLiteral("*") : action, q.queryItemValue(QStringLiteral("ms")).toInt());
    } else if (what == "revoke") {
        revokeRefreshToken();
    } else if (what == "nobuyerrole") {
        setNoBuyerRole(q.queryItemValue(QStringLiteral("on")) != QLatin1String("0"));
    } else if (what == "documents") {
        setDocuments(q.queryItemValue(QStringLiteral("how")));
    } else if (what == "truncate") {
        truncateNext(action, count);
    } else if (what == "nonxml") {
        nonXmlNext(action, count);
    } else if (what == "time") {
        const QDateTime t = parseDate(q.queryItemValue(QStringLiteral("utc"), QUrl::FullyDecoded));
        if (!t.isValid()) {
            ok.status = 400;
            ok.body = "utc=YYYY-MM-DDThh:mm:ssZ\n";
        } else {
            setNow(t, q.queryItemValue(QStringLiteral("frozen")) == QLatin1String("1"));
        }
    } else if (what == "reset") {
        reset();
    } else if (what == "stop") {
        // The callback is optional; if none is set, the command answers 404 and the sandbox keeps
        // running.
        if (!m_stopRequested) {
            ok.status = 404;
            ok.body = "no stop here\n";
        } else {
            m_stopRequested();
        }
    } else if (what == "requests") {
        QFile f(m_received + QStringLiteral("/requests.log"));
        // A log that does not exist yet gives an empty body, not an error.
        ok.body = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    } else {
        ok.status = 404;
        ok.body = "unknown control\n";
    }
    return ok;
}

// Called after check() has accepted the action, so it is one that requiredParams() knows. The last
// line takes whatever no branch matched: a newly added action needs its own branch here, or it is
// answered as a lowest-offers request.
MwsSandbox::Reply MwsSandbox::serve(const QString &action, const QMap<QString, QString> &p, const Request &r)
{
    if (action == QLatin1String("ListOrders"))
        return listOrders(p, false);
    // Shares its code with ListOrders; the flag marks the follow-up call.
    if (action == QLatin1String("ListOrdersByNextToken"))
        return listOrders(p, true);
    if (action == QLatin1String("GetOrder"))
        return getOrder(p);
    if (action == QLatin1String("GetReportList"))
        return getReportList(p);
    if (action == QLatin1String("GetReport"))
        return getReport(p);
    if (action == QLatin1String("RequestReport"))
        return requestReport(p);
    if (action == QLatin1String("SubmitFeed"))
        return submitFeed(p, r);
    if (action == QLatin1String("GetFeedSubmissionResult"))
        return getFeedSubmissionResult(p);
    return lowestOffers(p);
}
