#include "MwsSandbox.h"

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

namespace {
const QString kOrdersNs = QStringLiteral("https://mws.amazonservices.com/Orders/2013-09-01");
const QString kReportsNs = QStringLiteral("http://mws.amazonaws.com/doc/2009-01-01/");
const QString kProductsNs = QStringLiteral("http://mws.amazonservices.com/schema/Products/2011-10-01");

struct Section
{
    const char *path;
    const char *version;
    QString ns;
};

Section sectionOf(const QString &action)
{
    if (action == QLatin1String("ListOrders") || action == QLatin1String("ListOrdersByNextToken")
        || action == QLatin1String("GetOrder"))
        return {"/Orders/2013-09-01", "2013-09-01", kOrdersNs};
    if (action == QLatin1String("GetLowestOfferListingsForSKU"))
        return {"/Products/2011-10-01", "2011-10-01", kProductsNs};
    return {"/", "2009-01-01", kReportsNs};
}

const QMap<QString, QStringList> &requiredParams()
{
    static const QMap<QString, QStringList> r{
        {QStringLiteral("ListOrders"), {QStringLiteral("SellerId"), QStringLiteral("MarketplaceId.Id.1")}},
        {QStringLiteral("ListOrdersByNextToken"), {QStringLiteral("SellerId"), QStringLiteral("NextToken")}},
        {QStringLiteral("GetOrder"), {QStringLiteral("SellerId"), QStringLiteral("AmazonOrderId.Id.1")}},
        {QStringLiteral("GetReportList"), {QStringLiteral("Merchant")}},
        {QStringLiteral("GetReport"), {QStringLiteral("Merchant"), QStringLiteral("ReportId")}},
        {QStringLiteral("RequestReport"), {QStringLiteral("Merchant"), QStringLiteral("ReportType")}},
        {QStringLiteral("SubmitFeed"), {QStringLiteral("Merchant"), QStringLiteral("FeedType")}},
        {QStringLiteral("GetFeedSubmissionResult"), {QStringLiteral("Merchant"), QStringLiteral("FeedSubmissionId")}},
        {QStringLiteral("GetLowestOfferListingsForSKU"),
         {QStringLiteral("SellerId"), QStringLiteral("MarketplaceId"), QStringLiteral("SellerSKUList.SellerSKU.1")}},
    };
    return r;
}

QString mwsDate(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

QDateTime parseDate(const QString &text)
{
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (d.isValid() && d.timeSpec() == Qt::LocalTime)
        d.setTimeSpec(Qt::UTC);
    return d.toUTC();
}

void writeJson(QXmlStreamWriter &w, const QString &name, const QJsonValue &v)
{
    if (v.isObject()) {
        w.writeStartElement(name);
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            writeJson(w, it.key(), it.value());
        w.writeEndElement();
    } else if (v.isArray()) {
        for (const QJsonValue &item : v.toArray())
            writeJson(w, name, item);
    } else if (v.isBool()) {
        w.writeTextElement(name, v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (v.isDouble()) {
        w.writeTextElement(name, QString::number(v.toDouble()));
    } else {
        w.writeTextElement(name, v.toString());
    }
}

// Values of name1, name2, ... as long as they follow each other.
QStringList indexed(const QMap<QString, QString> &p, const QString &prefix)
{
    QStringList out;
    for (int n = 1; p.contains(prefix + QString::number(n)); ++n)
        out << p.value(prefix + QString::number(n));
    return out;
}

void money(QXmlStreamWriter &w, const QString &name, const QString &amount)
{
    w.writeStartElement(name);
    w.writeTextElement(QStringLiteral("CurrencyCode"), QStringLiteral("EUR"));
    w.writeTextElement(QStringLiteral("Amount"), amount);
    w.writeEndElement();
}
} // namespace

MwsSandbox::MwsSandbox(SandboxScenario scenario, const QString &receivedFolder)
    : m_scenario(std::move(scenario)), m_received(receivedFolder), m_throttling(m_scenario.throttling),
      m_quotas(defaultQuotas())
{
    QDir().mkpath(m_received + QStringLiteral("/feeds"));
}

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
        {QStringLiteral("GetLowestOfferListingsForSKU"), {20, 10.0}},
    };
}

QDateTime MwsSandbox::now() const
{
    return QDateTime::currentDateTimeUtc().addSecs(m_offsetSecs);
}

void MwsSandbox::setNow(const QDateTime &utc)
{
    m_offsetSecs = QDateTime::currentDateTimeUtc().secsTo(utc.toUTC());
}

void MwsSandbox::failNext(const QString &action, int count, int status, const QString &code)
{
    m_faults[action] = Fault{count, status, code};
}

void MwsSandbox::reset()
{
    m_faults.clear();
    m_delays.clear();
    m_delayNext.clear();
    m_truncate.clear();
    m_nonXml.clear();
    m_buckets.clear();
    m_offsetSecs = 0;
    m_throttling = m_scenario.throttling;
}

QByteArray MwsSandbox::mwsEncode(const QByteArray &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : utf8) {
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

QString MwsSandbox::check(const QString &action, const QMap<QString, QString> &p, const Request &r, int *status,
                          QString *message) const
{
    auto fail = [&](int s, const char *code, const QString &m) {
        *status = s;
        *message = m;
        return QString::fromLatin1(code);
    };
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
    for (auto it = p.begin(); it != p.end(); ++it)
        if (it.key() != QLatin1String("Signature"))
            pairs.append({mwsEncode(it.key().toUtf8()), mwsEncode(it.value().toUtf8())});
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray canonical;
    for (const auto &pair : pairs)
        canonical += (canonical.isEmpty() ? "" : "&") + pair.first + '=' + pair.second;
    const QByteArray hostHeader = r.headers.value("host").toLower();
    const QByteArray hostOnly = hostHeader.contains(':') ? hostHeader.left(hostHeader.lastIndexOf(':')) : hostHeader;
    const QCryptographicHash::Algorithm algo = p.value(QStringLiteral("SignatureMethod")) == QLatin1String("HmacSHA1")
                                                   ? QCryptographicHash::Sha1
                                                   : QCryptographicHash::Sha256;
    bool matches = false;
    for (const QByteArray &host : {hostOnly, hostHeader}) {
        const QByteArray sts = r.method + '\n' + host + '\n' + r.path + '\n' + canonical;
        const QByteArray mac = QMessageAuthenticationCode::hash(sts, m_scenario.secretAccessKey.toUtf8(), algo).toBase64();
        matches = matches || mac == p.value(QStringLiteral("Signature")).toLatin1();
    }
    if (!matches)
        return fail(403, "SignatureDoesNotMatch",
                    QStringLiteral("The request signature we calculated does not match the signature you provided. "
                                   "Check your AWS Secret Access Key and signing method. Consult the service documentation for details."));

    const QDateTime ts = parseDate(p.value(QStringLiteral("Timestamp")));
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
    const QString seller = p.contains(QStringLiteral("SellerId")) ? p.value(QStringLiteral("SellerId")) : p.value(QStringLiteral("Merchant"));
    if (seller != m_scenario.merchantId)
        return fail(401, "AccessDenied", QStringLiteral("Access to the seller ") + seller + QStringLiteral(" is denied."));
    return {};
}

bool MwsSandbox::throttled(const QString &action)
{
    if (!m_throttling || !m_quotas.contains(action))
        return false;
    const Quota q = m_quotas.value(action);
    Bucket &b = m_buckets[action];
    const QDateTime t = now();
    if (b.tokens < 0) {
        b.tokens = q.max;
    } else {
        b.tokens = qMin(q.max, b.tokens + b.at.msecsTo(t) / 1000.0 * q.restorePerSecond);
    }
    b.at = t;
    if (b.tokens < 1.0)
        return true;
    b.tokens -= 1.0;
    return false;
}

void MwsSandbox::record(const Request &r, const QString &action, const Reply &reply, const QString &code)
{
    QFile log(m_received + QStringLiteral("/requests.log"));
    if (!log.open(QIODevice::Append))
        return;
    QJsonObject o{{QStringLiteral("time"), now().toString(Qt::ISODate)},
                  {QStringLiteral("action"), action},
                  {QStringLiteral("path"), QString::fromUtf8(r.path)},
                  {QStringLiteral("query"), QString::fromUtf8(r.rawQuery)},
                  {QStringLiteral("status"), reply.status}};
    if (!code.isEmpty())
        o.insert(QStringLiteral("error"), code);
    log.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

MwsSandbox::Reply MwsSandbox::serviceFile(const Request &r) const
{
    Reply reply;
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path));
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

MwsSandbox::Reply MwsSandbox::handle(const Request &r)
{
    if (r.path.startsWith("/_control"))
        return control(r);
    // The vendor's service host (support files, update description, address page, help): files of the
    // scenario's "service" folder under their path. MWS itself is asked by POST only.
    if (r.method == "GET")
        return serviceFile(r);

    QMap<QString, QString> p;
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
    code = check(action, p, r, &status, &message);
    if (!code.isEmpty()) {
        reply = error(status, code, message, action);
    } else if (m_faults.value(action).count > 0) {
        Fault &f = m_faults[action];
        --f.count;
        code = f.code;
        reply = error(f.status, f.code, QStringLiteral("Injected fault"), action);
    } else if (throttled(action)) {
        code = QStringLiteral("RequestThrottled");
        reply = error(503, code, QStringLiteral("Request is throttled"), action);
    } else {
        reply = serve(action, p, r);
        if (reply.status >= 400) {
            QXmlStreamReader x(reply.body);
            while (!x.atEnd())
                if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("Code")) {
                    code = x.readElementText();
                    break;
                }
        }
    }

    if (m_nonXml.value(action) > 0) {
        --m_nonXml[action];
        reply.body = "<html><body><h1>503 Service Unavailable</h1>";
        reply.contentType = "text/html";
    }
    if (m_truncate.value(action) > 0) {
        --m_truncate[action];
        reply.truncate = true;
    }
    reply.delayMs = m_delays.value(action, m_delays.value(QStringLiteral("*"), 0));
    if (auto it = m_delayNext.find(action); it != m_delayNext.end() && it->second > 0) {
        reply.delayMs = it->first;
        --it->second;
    }
    record(r, action, reply, code);
    return reply;
}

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
    const int count = q.hasQueryItem(QStringLiteral("count")) ? q.queryItemValue(QStringLiteral("count")).toInt() : 1;
    const QByteArray what = r.path.mid(QByteArray("/_control/").size());
    if (what == "throttling") {
        m_throttling = q.queryItemValue(QStringLiteral("on")) != QLatin1String("0");
        m_buckets.clear();
    } else if (what == "fail") {
        failNext(action, count, q.queryItemValue(QStringLiteral("status")).toInt() > 0 ? q.queryItemValue(QStringLiteral("status")).toInt() : 503,
                 q.hasQueryItem(QStringLiteral("code")) ? q.queryItemValue(QStringLiteral("code")) : QStringLiteral("InternalError"));
    } else if (what == "delay") {
        if (q.hasQueryItem(QStringLiteral("count")))
            delayNext(action, q.queryItemValue(QStringLiteral("ms")).toInt(), count);
        else
            delay(action.isEmpty() ? QStringLiteral("*") : action, q.queryItemValue(QStringLiteral("ms")).toInt());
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
            setNow(t);
        }
    } else if (what == "reset") {
        reset();
    } else if (what == "requests") {
        QFile f(m_received + QStringLiteral("/requests.log"));
        ok.body = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    } else {
        ok.status = 404;
        ok.body = "unknown control\n";
    }
    return ok;
}

MwsSandbox::Reply MwsSandbox::serve(const QString &action, const QMap<QString, QString> &p, const Request &r)
{
    if (action == QLatin1String("ListOrders"))
        return listOrders(p, false);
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

namespace {
struct Doc
{
    QByteArray xml;
    QXmlStreamWriter w{&xml};
    Doc(const QString &root, const QString &ns)
    {
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeStartElement(root);
        w.writeDefaultNamespace(ns);
    }
    MwsSandbox::Reply reply(const QString &requestId)
    {
        MwsSandbox::Reply r;
        r.body = finish(requestId);
        return r;
    }
    QByteArray finish(const QString &requestId)
    {
        w.writeStartElement(QStringLiteral("ResponseMetadata"));
        w.writeTextElement(QStringLiteral("RequestId"), requestId);
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
        return xml;
    }
};
} // namespace

MwsSandbox::Reply MwsSandbox::listOrders(const QMap<QString, QString> &p, bool byToken)
{
    const QString action = byToken ? QStringLiteral("ListOrdersByNextToken") : QStringLiteral("ListOrders");
    QList<QJsonObject> matching;
    if (byToken) {
        const QString token = p.value(QStringLiteral("NextToken"));
        if (!m_pages.contains(token))
            return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid NextToken"), action);
        matching = m_pages.take(token);
    } else {
        const QString afterText = p.contains(QStringLiteral("LastUpdatedAfter")) ? p.value(QStringLiteral("LastUpdatedAfter"))
                                                                                 : p.value(QStringLiteral("CreatedAfter"));
        if (afterText.isEmpty())
            return error(400, QStringLiteral("MissingParameter"),
                         QStringLiteral("Either CreatedAfter or LastUpdatedAfter must be given"), action);
        const QDateTime after = parseDate(afterText);
        if (!after.isValid())
            return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid date ") + afterText, action);
        const bool byUpdate = p.contains(QStringLiteral("LastUpdatedAfter"));
        for (const QJsonObject &o : m_scenario.orders) {
            const QDateTime d = parseDate(o.value(byUpdate ? QStringLiteral("LastUpdateDate") : QStringLiteral("PurchaseDate")).toString());
            if (d.isValid() && d >= after)
                matching << o;
        }
    }
    const int page = m_scenario.ordersPageSize;
    QString next;
    if (matching.size() > page) {
        next = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_pages.insert(next, matching.mid(page));
        matching = matching.mid(0, page);
    }
    Doc d(action + QStringLiteral("Response"), kOrdersNs);
    d.w.writeStartElement(action + QStringLiteral("Result"));
    if (!next.isEmpty())
        d.w.writeTextElement(QStringLiteral("NextToken"), next);
    d.w.writeTextElement(QStringLiteral("LastUpdatedBefore"), mwsDate(now().addSecs(-120)).left(19) + QLatin1Char('Z'));
    d.w.writeStartElement(QStringLiteral("Orders"));
    for (const QJsonObject &o : matching)
        writeJson(d.w, QStringLiteral("Order"), o);
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}

MwsSandbox::Reply MwsSandbox::getOrder(const QMap<QString, QString> &p)
{
    const QStringList ids = indexed(p, QStringLiteral("AmazonOrderId.Id."));
    if (ids.size() > 50)
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("At most 50 AmazonOrderId values"),
                     QStringLiteral("GetOrder"));
    Doc d(QStringLiteral("GetOrderResponse"), kOrdersNs);
    d.w.writeStartElement(QStringLiteral("GetOrderResult"));
    d.w.writeStartElement(QStringLiteral("Orders"));
    for (const QString &id : ids)
        for (const QJsonObject &o : m_scenario.orders)
            if (o.value(QStringLiteral("AmazonOrderId")).toString() == id)
                writeJson(d.w, QStringLiteral("Order"), o);
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}

QList<SandboxScenario::Report> MwsSandbox::visibleReports() const
{
    QList<SandboxScenario::Report> all = m_scenario.reports;
    const QDateTime t = now();
    for (const Requested &req : m_requested)
        if (req.readyAt <= t)
            all << req.report;
    std::stable_sort(all.begin(), all.end(),
                     [](const auto &a, const auto &b) { return a.availableAt > b.availableAt; });
    return all;
}

MwsSandbox::Reply MwsSandbox::getReportList(const QMap<QString, QString> &p)
{
    const QStringList types = indexed(p, QStringLiteral("ReportTypeList.Type."));
    bool okCount = true;
    const int maxCount = p.contains(QStringLiteral("MaxCount")) ? p.value(QStringLiteral("MaxCount")).toInt(&okCount) : 10;
    if (!okCount || maxCount < 1 || maxCount > 100)
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("MaxCount must be 1 to 100"),
                     QStringLiteral("GetReportList"));
    const QString ack = p.value(QStringLiteral("Acknowledged"));
    QList<SandboxScenario::Report> list;
    for (const auto &r : visibleReports()) {
        if (!types.isEmpty() && !types.contains(r.type))
            continue;
        if (ack == QLatin1String("false") && r.acknowledged)
            continue;
        if (ack == QLatin1String("true") && !r.acknowledged)
            continue;
        list << r;
    }
    const bool more = list.size() > maxCount;
    list = list.mid(0, maxCount);
    Doc d(QStringLiteral("GetReportListResponse"), kReportsNs);
    d.w.writeStartElement(QStringLiteral("GetReportListResult"));
    if (more)
        d.w.writeTextElement(QStringLiteral("NextToken"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    d.w.writeTextElement(QStringLiteral("HasNext"), more ? QStringLiteral("true") : QStringLiteral("false"));
    for (const auto &r : list) {
        d.w.writeStartElement(QStringLiteral("ReportInfo"));
        d.w.writeTextElement(QStringLiteral("ReportId"), r.id);
        d.w.writeTextElement(QStringLiteral("ReportType"), r.type);
        d.w.writeTextElement(QStringLiteral("ReportRequestId"), QStringLiteral("5%1").arg(r.id.right(8)));
        d.w.writeTextElement(QStringLiteral("AvailableDate"), r.availableDate);
        d.w.writeTextElement(QStringLiteral("Acknowledged"), r.acknowledged ? QStringLiteral("true") : QStringLiteral("false"));
        d.w.writeEndElement();
    }
    d.w.writeEndElement();
    return d.reply(requestId());
}

MwsSandbox::Reply MwsSandbox::getReport(const QMap<QString, QString> &p)
{
    const QString id = p.value(QStringLiteral("ReportId"));
    for (const auto &rep : visibleReports()) {
        if (rep.id != id)
            continue;
        Reply r;
        r.body = m_scenario.reportBody(rep);
        const bool xml = r.body.trimmed().startsWith('<');
        r.contentType = xml ? QByteArray("text/xml") : QByteArray("text/plain;charset=windows-1252");
        r.headers.append({"Content-MD5", QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toBase64()});
        return r;
    }
    return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid ReportId ") + id,
                 QStringLiteral("GetReport"));
}

MwsSandbox::Reply MwsSandbox::requestReport(const QMap<QString, QString> &p)
{
    const QString type = p.value(QStringLiteral("ReportType"));
    if (!m_scenario.requestable.contains(type))
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid ReportType ") + type,
                     QStringLiteral("RequestReport"));
    const QString requestNo = QString::number(m_nextId++);
    Requested req;
    req.readyAt = now().addSecs(m_scenario.requestedReportDelaySeconds);
    req.report.id = QStringLiteral("9%1").arg(requestNo);
    req.report.type = type;
    req.report.file = m_scenario.requestable.value(type);
    req.report.availableAt = req.readyAt;
    req.report.availableDate = mwsDate(req.readyAt);
    m_requested << req;

    Doc d(QStringLiteral("RequestReportResponse"), kReportsNs);
    d.w.writeStartElement(QStringLiteral("RequestReportResult"));
    d.w.writeStartElement(QStringLiteral("ReportRequestInfo"));
    d.w.writeTextElement(QStringLiteral("ReportRequestId"), requestNo);
    d.w.writeTextElement(QStringLiteral("ReportType"), type);
    d.w.writeTextElement(QStringLiteral("StartDate"), p.value(QStringLiteral("StartDate"), mwsDate(now())));
    d.w.writeTextElement(QStringLiteral("EndDate"), mwsDate(now()));
    d.w.writeTextElement(QStringLiteral("Scheduled"), QStringLiteral("false"));
    d.w.writeTextElement(QStringLiteral("SubmittedDate"), mwsDate(now()));
    d.w.writeTextElement(QStringLiteral("ReportProcessingStatus"), QStringLiteral("_SUBMITTED_"));
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}

QJsonArray MwsSandbox::checkFulfillmentFeed(const QByteArray &body) const
{
    QJsonArray problems;
    auto problem = [&problems](int message, const QString &code, const QString &text) {
        problems.append(QJsonObject{{QStringLiteral("messageId"), message}, {QStringLiteral("code"), code},
                                    {QStringLiteral("message"), text}});
    };
    QSet<QString> known;
    for (const QJsonObject &o : m_scenario.orders)
        known.insert(o.value(QStringLiteral("AmazonOrderId")).toString());
    QXmlStreamReader r(body);
    int message = 0;
    QString element, orderId, itemCode, tracking, carrier, date;
    bool hasTracking = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            element = r.name().toString();
            if (element == QLatin1String("Message")) {
                ++message;
                orderId.clear();
                itemCode.clear();
                tracking.clear();
                carrier.clear();
                date.clear();
                hasTracking = false;
            }
            hasTracking |= element == QLatin1String("ShipperTrackingNumber");
        } else if (r.isCharacters() && !r.isWhitespace()) {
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
            element.clear();
            if (r.name() == QLatin1String("Message")) {
                if (!known.isEmpty() && !known.contains(orderId))
                    problem(message, QStringLiteral("18028"),
                            QStringLiteral("The data you submitted is incomplete or invalid. Unknown AmazonOrderID ") + orderId);
                if (itemCode.isEmpty())
                    problem(message, QStringLiteral("18028"), QStringLiteral("AmazonOrderItemCode missing"));
                // A shipment without tracking (a letter) leaves the element out; an empty one is refused.
                if (hasTracking && tracking.trimmed().isEmpty())
                    problem(message, QStringLiteral("18028"), QStringLiteral("ShipperTrackingNumber empty"));
                if (carrier.trimmed().isEmpty())
                    problem(message, QStringLiteral("18028"), QStringLiteral("CarrierName missing"));
                if (!QDateTime::fromString(date.trimmed(), Qt::ISODate).isValid())
                    problem(message, QStringLiteral("18028"), QStringLiteral("FulfillmentDate missing or invalid"));
            }
        }
    }
    if (r.hasError())
        problem(0, QStringLiteral("5001"), QStringLiteral("XML Parsing Error at Line %1: %2").arg(r.lineNumber()).arg(r.errorString()));
    return problems;
}

MwsSandbox::Reply MwsSandbox::submitFeed(const QMap<QString, QString> &p, const Request &req)
{
    const QString action = QStringLiteral("SubmitFeed");
    QString expected = p.value(QStringLiteral("ContentMD5Value"));
    if (expected.isEmpty())
        expected = QString::fromLatin1(req.headers.value("content-md5"));
    if (expected.isEmpty())
        return error(400, QStringLiteral("MissingParameter"), QStringLiteral("The request must contain ContentMD5Value."), action);
    const QString actual = QString::fromLatin1(QCryptographicHash::hash(req.body, QCryptographicHash::Md5).toBase64());
    if (expected != actual)
        return error(400, QStringLiteral("ContentMD5DoesNotMatch"),
                     QStringLiteral("the Content-MD5 HTTP header you passed for your feed (") + expected
                         + QStringLiteral(") did not match the Content-MD5 we calculated for your feed (") + actual
                         + QStringLiteral(")"),
                     action);
    const QString id = QString::number(m_nextId++);
    const QString type = p.value(QStringLiteral("FeedType"));
    m_feeds.insert(id, type);
    m_feedSubmitted.insert(id, now());
    QJsonObject result = m_scenario.feedResult(type, m_feedsOfType[type]++);
    QJsonArray problems;
    if (type == QLatin1String("_POST_ORDER_FULFILLMENT_DATA_")) {
        problems = checkFulfillmentFeed(req.body);
        if (!problems.isEmpty() && !result.contains(QStringLiteral("file"))) {
            QJsonArray errors = result.value(QStringLiteral("errors")).toArray();
            for (const QJsonValue &e : problems)
                errors.append(e);
            result.insert(QStringLiteral("errors"), errors);
        }
    }
    m_feedResults.insert(id, result);

    QFile body(m_received + QStringLiteral("/feeds/") + id + QStringLiteral(".body"));
    if (body.open(QIODevice::WriteOnly))
        body.write(req.body);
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
    d.w.writeTextElement(QStringLiteral("FeedProcessingStatus"), QStringLiteral("_SUBMITTED_"));
    d.w.writeEndElement();
    d.w.writeEndElement();
    return d.reply(requestId());
}

MwsSandbox::Reply MwsSandbox::getFeedSubmissionResult(const QMap<QString, QString> &p)
{
    const QString id = p.value(QStringLiteral("FeedSubmissionId"));
    if (!m_feeds.contains(id))
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("Invalid FeedSubmissionId ") + id,
                     QStringLiteral("GetFeedSubmissionResult"));
    const int delay = m_scenario.feedResults.value(QStringLiteral("processingDelaySeconds")).toInt(120);
    if (now() < m_feedSubmitted.value(id).addSecs(delay))
        return error(404, QStringLiteral("FeedProcessingResultNotReady"),
                     QStringLiteral("Feed Submission Result is not ready for Feed ") + id, QStringLiteral("GetFeedSubmissionResult"));
    const QJsonObject chosen = m_feedResults.value(id);
    Reply r;
    const QString file = chosen.value(QStringLiteral("file")).toString();
    if (!file.isEmpty()) {
        r.body = m_scenario.file(file);
        if (!r.body.trimmed().startsWith('<'))
            r.contentType = QByteArrayLiteral("text/plain; charset=windows-1252");
        r.headers.append({"Content-MD5", QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toBase64()});
        return r;
    }
    const QJsonArray errors = chosen.value(QStringLiteral("errors")).toArray();
    const QJsonArray warnings = chosen.value(QStringLiteral("warnings")).toArray();
    const int processed = chosen.value(QStringLiteral("processed")).toInt(1);
    const int successful = chosen.value(QStringLiteral("successful")).toInt(qMax(0, processed - int(errors.size())));
    // Invoice uploads are answered as Amazon does: a flat-file processing summary.
    const QString form = chosen.value(QStringLiteral("form")).toString(
        m_feeds.value(id) == QLatin1String("_UPLOAD_VAT_INVOICE_") ? QStringLiteral("flat") : QStringLiteral("xml"));
    if (form == QLatin1String("flat")) {
        QString text = QStringLiteral("Feed Processing Summary:\n\tNumber of records processed\t\t%1\n\tNumber of records successful\t\t%2\n\n")
                           .arg(processed)
                           .arg(successful);
        if (!errors.isEmpty() || !warnings.isEmpty())
            text += QStringLiteral("original-record-number\tsku\terror-code\terror-type\terror-message\n");
        auto rows = [&text](const QJsonArray &list, const QString &kind) {
            for (const QJsonValue &v : list) {
                const QJsonObject e = v.toObject();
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
    w.writeTextElement(QStringLiteral("MessagesWithError"), QString::number(errors.size()));
    w.writeTextElement(QStringLiteral("MessagesWithWarning"), QString::number(warnings.size()));
    w.writeEndElement();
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
    results(errors, QStringLiteral("Error"));
    results(warnings, QStringLiteral("Warning"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    r.body = xml;
    r.headers.append({"Content-MD5", QCryptographicHash::hash(xml, QCryptographicHash::Md5).toBase64()});
    return r;
}

MwsSandbox::Reply MwsSandbox::lowestOffers(const QMap<QString, QString> &p)
{
    const QStringList skus = indexed(p, QStringLiteral("SellerSKUList.SellerSKU."));
    if (skus.size() > 20)
        return error(400, QStringLiteral("InvalidParameterValue"), QStringLiteral("At most 20 SellerSKU values"),
                     QStringLiteral("GetLowestOfferListingsForSKU"));
    Doc d(QStringLiteral("GetLowestOfferListingsForSKUResponse"), kProductsNs);
    for (const QString &sku : skus) {
        d.w.writeStartElement(QStringLiteral("GetLowestOfferListingsForSKUResult"));
        d.w.writeAttribute(QStringLiteral("SellerSKU"), sku);
        if (!m_scenario.offers.contains(sku)) {
            d.w.writeAttribute(QStringLiteral("status"), QStringLiteral("ClientError"));
            d.w.writeStartElement(QStringLiteral("Error"));
            d.w.writeTextElement(QStringLiteral("Type"), QStringLiteral("Sender"));
            d.w.writeTextElement(QStringLiteral("Code"), QStringLiteral("InvalidParameterValue"));
            d.w.writeTextElement(QStringLiteral("Message"), QStringLiteral("SellerSKU ") + sku
                                                               + QStringLiteral(" is not a valid SKU for marketplace ")
                                                               + m_scenario.marketplaceId);
            d.w.writeEndElement();
            d.w.writeEndElement();
            continue;
        }
        d.w.writeAttribute(QStringLiteral("status"), QStringLiteral("Success"));
        d.w.writeTextElement(QStringLiteral("AllOfferListingsConsidered"), QStringLiteral("true"));
        d.w.writeStartElement(QStringLiteral("Product"));
        d.w.writeStartElement(QStringLiteral("Identifiers"));
        d.w.writeStartElement(QStringLiteral("SKUIdentifier"));
        d.w.writeTextElement(QStringLiteral("MarketplaceId"), m_scenario.marketplaceId);
        d.w.writeTextElement(QStringLiteral("SellerId"), m_scenario.merchantId);
        d.w.writeTextElement(QStringLiteral("SellerSKU"), sku);
        d.w.writeEndElement();
        d.w.writeEndElement();
        d.w.writeStartElement(QStringLiteral("LowestOfferListings"));
        for (const QJsonValue &v : m_scenario.offers.value(sku).toArray()) {
            const QJsonObject o = v.toObject();
            const double listing = o.value(QStringLiteral("listingPrice")).toString().toDouble();
            const double shipping = o.value(QStringLiteral("shipping")).toString().toDouble();
            d.w.writeStartElement(QStringLiteral("LowestOfferListing"));
            d.w.writeStartElement(QStringLiteral("Qualifiers"));
            d.w.writeTextElement(QStringLiteral("ItemCondition"), o.value(QStringLiteral("condition")).toString(QStringLiteral("New")));
            d.w.writeTextElement(QStringLiteral("ItemSubcondition"), o.value(QStringLiteral("subcondition")).toString(QStringLiteral("New")));
            d.w.writeTextElement(QStringLiteral("FulfillmentChannel"), o.value(QStringLiteral("fulfillmentChannel")).toString(QStringLiteral("Merchant")));
            d.w.writeTextElement(QStringLiteral("ShipsDomestically"), QStringLiteral("True"));
            d.w.writeStartElement(QStringLiteral("ShippingTime"));
            d.w.writeTextElement(QStringLiteral("Max"), QStringLiteral("0-2 days"));
            d.w.writeEndElement();
            d.w.writeTextElement(QStringLiteral("SellerPositiveFeedbackRating"), QStringLiteral("95-97%"));
            d.w.writeEndElement();
            d.w.writeTextElement(QStringLiteral("NumberOfOfferListingsConsidered"), QStringLiteral("1"));
            d.w.writeTextElement(QStringLiteral("SellerFeedbackCount"), QString::number(o.value(QStringLiteral("feedbackCount")).toInt(100)));
            d.w.writeStartElement(QStringLiteral("Price"));
            money(d.w, QStringLiteral("LandedPrice"), QString::number(listing + shipping, 'f', 2));
            money(d.w, QStringLiteral("ListingPrice"), QString::number(listing, 'f', 2));
            money(d.w, QStringLiteral("Shipping"), QString::number(shipping, 'f', 2));
            d.w.writeEndElement();
            d.w.writeTextElement(QStringLiteral("MultipleOffersAtLowestPrice"), QStringLiteral("False"));
            d.w.writeEndElement();
        }
        d.w.writeEndElement();
        d.w.writeEndElement();
        d.w.writeEndElement();
    }
    return d.reply(requestId());
}
