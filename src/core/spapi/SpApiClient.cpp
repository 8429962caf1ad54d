/*
 * Sends SP-API calls and turns each answer into an SpApiResult with a log line for faults.
 * execute() takes from the operation's quota, gets an access token, swaps it for a restricted one
 * where the call asks for that, sends the request and sorts the outcome. Quotas are created on
 * first use and written to the kept state after changes, so a restart goes on with the same count.
 * download() and upload() stand apart: they use full document addresses, send no access token and
 * touch no quota.
 */
#include "spapi/SpApiClient.h"
#include "shell/LogCauses.h"

#include "net/HttpTransport.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"
#include "storage/KeptState.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

namespace {
// An answer without an errors array gives an empty text, because Qt's JSON accessors return empty
// values for what is absent. The cut at 300 characters bounds what reaches the log.
QString firstError(const QJsonDocument &json)
{
    const QJsonObject e = json.object().value(QStringLiteral("errors")).toArray().first().toObject();
    const QString code = e.value(QStringLiteral("code")).toString();
    const QString message = e.value(QStringLiteral("message")).toString();
    const QString text = message.isEmpty() ? code : code + QStringLiteral(": ") + message;
    return text.left(300);
}

// The first error's message and details, where Amazon says what was wrong with the token.
QString errorDetails(const QJsonDocument &json)
{
    const QJsonObject e = json.object().value(QStringLiteral("errors")).toArray().first().toObject();
    return e.value(QStringLiteral("message")).toString() + QLatin1Char(' ') + e.value(QStringLiteral("details")).toString();
}

// Header names are compared without regard to case, as HTTP demands; the first match wins and an
// absent header gives an empty array.
QByteArray header(const HttpTransport::Response &r, const QByteArray &name)
{
    for (const auto &h : r.headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}
} // namespace

SpApiClient::SpApiClient(const Clock &clock, LogBook &log) : m_clock(clock), m_log(log), m_tokens(clock) {}

void SpApiClient::setEndpoint(const QString &url)
{
    m_endpoint = url.trimmed();
    // execute() puts the operation's path directly behind the endpoint, so a slash left here would
    // be doubled.
    while (m_endpoint.endsWith(QLatin1Char('/')))
        m_endpoint.chop(1);
}

void SpApiClient::setCaCertificates(const QString &pemFile)
{
    m_caFile = pemFile;
    m_tokens.setCaCertificates(pemFile);
}

RequestQuota &SpApiClient::quota(SpOp op)
{
    auto it = m_quotas.find(op);
    if (it == m_quotas.end()) {
        const SpApiOperation &o = SpApiOperations::of(op);
        // The quota is built from seconds per request, the inverse of the model's rate: 0.5
        // requests a second become 2.0.
        it = m_quotas.emplace(op, RequestQuota(o.burst, 1.0 / o.rate)).first;
        if (m_kept) {
            // where the last run left it: Amazon counted those requests whether the program restarted or not
            const QJsonObject k = m_kept->value(QStringLiteral("quota.") + QLatin1String(o.operationId));
            // An absent rate arrives here as 0, which is common because keepQuota() stores the
            // rate only when it differs from the model's.
            it->second.setRate(k.value(QStringLiteral("rate")).toDouble());
            const QDateTime at = QDateTime::fromString(k.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
            if (k.contains(QStringLiteral("left")) && at.isValid())
                it->second.restore(k.value(QStringLiteral("left")).toDouble(), at.toUTC());
        }
    }
    return it->second;
}

double SpApiClient::requestsLeft(SpOp op)
{
    return quota(op).available(m_clock.utcNow());
}

void SpApiClient::resetQuotas()
{
    m_quotas.clear();
    for (const SpApiOperation &o : SpApiOperations::all()) {
        // Must come before keepQuota(): that calls quota(), which would otherwise find no entry
        // and load the old kept count again.
        m_quotas.emplace(o.op, RequestQuota(o.burst, 1.0 / o.rate));
        keepQuota(o.op);
    }
}

void SpApiClient::keepQuota(SpOp op)
{
    if (!m_kept)
        return;
    const RequestQuota &q = quota(op);
    const SpApiOperation &o = SpApiOperations::of(op);
    QJsonObject k{{QStringLiteral("left"), q.left()}, {QStringLiteral("at"), q.at().toUTC().toString(Qt::ISODateWithMs)}};
    // The rate went in as its inverse, so rounding may shift it slightly; the tolerance keeps that
    // from being stored as a rate of Amazon's.
    if (std::abs(q.rate() - o.rate) > 1e-9)
        k.insert(QStringLiteral("rate"), q.rate());
    m_kept->setValueQuietly(QStringLiteral("quota.") + QLatin1String(o.operationId), k);
}

QByteArray SpApiClient::target(SpOp op, const SpApiCall &call) const
{
    QString path = QString::fromLatin1(SpApiOperations::of(op).path);
    // Values are encoded in full, slashes included, so each stays one path segment: "A/1" becomes
    // "A%2F1".
    for (auto it = call.pathParams.cbegin(); it != call.pathParams.cend(); ++it)
        path.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    QByteArray query;
    // The first pair is introduced by '?', later ones by '&', and order and duplicates of the list
    // are kept.
    for (const auto &q : call.query)
        query += (query.isEmpty() ? "?" : "&") + QUrl::toPercentEncoding(q.first) + '=' + QUrl::toPercentEncoding(q.second);
    return path.toLatin1() + query;
}

SpApiResult SpApiClient::execute(SpOp op, const SpApiCall &call)
{
    const SpApiOperation &o = SpApiOperations::of(op);
    const QString name = QString::fromLatin1(o.operationId);
    SpApiResult r;
    // Asked before the token, so a call without quota costs no LWA exchange. This refusal is
    // returned as throttled and not logged here.
    if (!quota(op).take(m_clock.utcNow())) {
        r.throttled = true;
        r.problem = QStringLiteral("SP-API-Kontingent für ") + name + QStringLiteral(" aufgebraucht: weiter beim nächsten Durchlauf");
        return r;
    }
    // Stored before anything is sent, so a program that ends during the request does not forget
    // it. The request stays counted even if no token is obtained.
    keepQuota(op);
    QString cause;
    QString token = m_tokens.accessToken(&r.problem, &cause);
    if (token.isEmpty()) {
        // incomplete credentials are the status line's own cause (what is missing)
        if (m_tokens.credentials().missing().isEmpty())
            m_log.writeFault(cause, r.problem);
        else
            m_log.writelogentry(r.problem);
        return r;
    }
    if (call.restricted) {
        // The restricted token is bound to method and filled-in path, so the query is left out.
        // Getting it runs execute() a second time for its own operation, with that operation's
        // quota.
        token = restrictedToken(o.method, QString::fromLatin1(target(op, {call.pathParams, {}, {}, false})));
        if (token.isEmpty()) {
            r.problem = QStringLiteral("Kein Zugriffstoken für geschützte Daten: ") + name;
            return r;
        }
    }
    QList<QPair<QByteArray, QByteArray>> headers{{"x-amz-access-token", token.toLatin1()},
                                                 {"user-agent", "NerioMarkt/" NERIO_VERSION " (Language=C++; Platform=Qt)"},
                                                 {"accept", "application/json"}};
    HttpTransport transport;
    transport.caCertificatesFile = m_caFile;
    transport.maxBodyBytes = 16 * 1024 * 1024; // JSON answers; documents come through download()
    transport.redirectsToOtherHosts = false;    // the access token goes to the endpoint only
    const QByteArray url = m_endpoint.toUtf8() + target(op, call);
    HttpTransport::Response answer;
    // Anything but POST goes out as GET and its body is ignored. A POST without a body sends an
    // empty JSON object.
    if (qstrcmp(o.method, "POST") == 0) {
        headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        answer = transport.post(url, headers, call.body.isNull() ? QByteArray("{}") : call.body.toJson(QJsonDocument::Compact));
    } else {
        answer = transport.get(url, headers);
    }
    // a connection that broke mid-answer is no answer, whatever status came first
    r.status = answer.error.isEmpty() ? answer.status : 0;
    r.requestId = QString::fromLatin1(header(answer, "x-amzn-RequestId")).left(100);
    r.json = QJsonDocument::fromJson(answer.body);
    // Amazon names the operation's rate for this seller and app: it overrides the model's default
    bool rateRead = false;
    const double rate = header(answer, "x-amzn-RateLimit-Limit").trimmed().toDouble(&rateRead);
    // Values outside 0 to 1000 are ignored, and an unchanged rate is not written again. With a
    // model rate of 0.5 and a header of "2.0", the quota is set to 2.0 and that rate is kept for
    // the next start.
    if (rateRead && rate > 0 && rate < 1000 && std::abs(rate - quota(op).rate()) > 1e-9) {
        quota(op).setRate(rate);
        keepQuota(op);
    }
    const QString id = r.requestId.isEmpty() ? QString() : QStringLiteral(" (RequestId ") + r.requestId + QLatin1Char(')');
    if (r.status == 0) {
        r.problem = LogCause::SpApiUnreachable + QStringLiteral(" bei ") + name + QStringLiteral(": ") + answer.error;
        cause = transport.cause(answer, QStringLiteral("Amazon"));
    } else if (r.status == 429) {
        cause = LogCause::ThrottledCause;
        // Amazon's count ran out before the local one, so the local one is emptied and stored to
        // match.
        quota(op).drain(m_clock.utcNow());
        keepQuota(op);
        r.throttled = true;
        r.problem = LogCause::SpApiThrottled + QLatin1Char(' ') + name + QStringLiteral(" (HTTP 429): weiter beim nächsten Durchlauf");
    } else if (r.status == 401 || r.status == 403) {
        // A 403 to a token Amazon has already answered (and that does not say the token ended) is about
        // the app's role for this call: the token stays, no new LWA exchange for every following call.
        const bool aboutToken = errorDetails(r.json).contains(QLatin1String("token"), Qt::CaseInsensitive);
        // Example: token T brought a good answer earlier, and now another call with T gets a 403
        // whose text does not mention a token. That is a missing role and T stays. A 401, a 403
        // that mentions the token, or a T not yet proven drops the token. Restricted calls are
        // left out because their tokens are never recorded as proven.
        r.roleMissing = r.status == 403 && !aboutToken && !call.restricted && !m_provenToken.isEmpty() && m_provenToken == token;
        if (!r.roleMissing)
            m_tokens.forget();
        r.problem = LogCause::SpApiRefused + QLatin1Char(' ') + name + QStringLiteral(" (HTTP %1 %2): ").arg(answer.status).arg(firstError(r.json))
                    + (r.roleMissing ? QStringLiteral("der App fehlt die Rolle für diesen Aufruf") : QStringLiteral("Zugriffstoken oder Rolle der App fehlt"));
        cause = r.roleMissing ? QStringLiteral("Der App fehlt die Rolle für ") + name + QStringLiteral(" — App-Rollen in Seller Central prüfen")
                              : QStringLiteral("Amazon verweigert den Zugriff (Zugriffstoken oder Rolle der App) — App-Rollen in Seller Central prüfen");
    } else if (r.status < 200 || r.status >= 300) {
        r.problem = QStringLiteral("SP-API-Fehler bei ") + name + QStringLiteral(": HTTP %1 %2").arg(answer.status).arg(firstError(r.json));
        cause = QStringLiteral("Amazon meldet einen Fehler (HTTP %1 bei %2)").arg(answer.status).arg(name);
    } else if (answer.body.trimmed().isEmpty() && r.status != 204) {
        // Only 204 may come without a body; other successes must carry a JSON object, which the
        // next branch checks.
        r.problem = QStringLiteral("SP-API-Antwort auf ") + name + QStringLiteral(" ist leer");
        cause = QStringLiteral("Amazon antwortet unlesbar (leere Antwort auf ") + name + QLatin1Char(')');
    } else if (r.status != 204 && !r.json.isObject()) {
        r.problem = QStringLiteral("SP-API-Antwort auf ") + name + QStringLiteral(" ist kein JSON");
        cause = QStringLiteral("Amazon antwortet unlesbar (kein JSON auf ") + name + QLatin1Char(')');
    } else {
        r.ok = true;
        if (!call.restricted)
            m_provenToken = token;
        // Set on success alone, and in the clock's now(), unlike the quotas, which count in UTC.
        m_lastAnswered = m_clock.now();
        return r;
    }
    // Reached by every failed answer, each branch above having set cause and problem. The
    // RequestId goes to the log only; the caller's problem text stays without it.
    m_log.writeFault(cause, r.problem + id);
    return r;
}

bool SpApiClient::download(const QString &url, const std::function<void(const QByteArray &)> &sink, QString *contentType,
                           QString *problem, QString *cause)
{
    // Messages name the host and not the full address, since a pre-signed address grants access by
    // itself.
    const QString host = QUrl(url).host();
    // Refused before any connection is made; contentType and cause are left untouched in this
    // case.
    if (QUrl(url).scheme() != QLatin1String("https")) {
        if (problem)
            *problem = QStringLiteral("Dokument-Adresse ohne https (") + host + QStringLiteral("): nicht geladen");
        return false;
    }
    HttpTransport transport;
    transport.caCertificatesFile = m_caFile;
    // The body goes to the sink rather than into the response, so the caller may rely on what the
    // sink got only after this returns true.
    transport.bodySink = sink;
    // the bytes as stored: a GZIP document is inflated by the caller, never twice
    const HttpTransport::Response r = transport.get(url.toUtf8(), {{"Accept-Encoding", "identity"}});
    if (contentType)
        *contentType = r.contentType;
    // a document cut off (the connection broke) is no document: nothing of it is stored
    if (r.status == 200 && r.error.isEmpty())
        return true;
    QString why;
    if (cause)
        *cause = transport.cause(r, QStringLiteral("Amazons Dokument-Server"));
    // A broken connection is tested first, so a 403 whose body broke off is reported as a
    // transport error and not as an expired address.
    if (r.status == 0 || !r.error.isEmpty())
        why = QStringLiteral("Dokument von ") + host + QStringLiteral(" nicht geladen: ") + r.error;
    else if (r.status == 403)
        why = LogCause::DocumentUrlExpired + QStringLiteral(" (HTTP 403 von ") + host + QStringLiteral("): weiter beim nächsten Durchlauf");
    else
        why = QStringLiteral("Dokument von ") + host + QStringLiteral(" nicht geladen: HTTP %1").arg(r.status);
    if (problem)
        *problem = why;
    return false;
}

bool SpApiClient::upload(const QString &url, const QByteArray &contentType, const QByteArray &document, QString *problem)
{
    const QString host = QUrl(url).host();
    if (QUrl(url).scheme() != QLatin1String("https")) {
        if (problem)
            *problem = QStringLiteral("Hochladen zu ") + host + QStringLiteral(" abgelehnt: Adresse ohne https");
        return false;
    }
    HttpTransport transport;
    transport.caCertificatesFile = m_caFile;
    const HttpTransport::Response r = transport.put(url.toUtf8(), {{"Content-Type", contentType}}, document);
    // Any 2xx counts as stored, but only if the connection also ended without an error.
    if (r.status >= 200 && r.status < 300 && r.error.isEmpty())
        return true;
    if (problem)
        *problem = QStringLiteral("Hochladen zu ") + host + QStringLiteral(" fehlgeschlagen: ")
                   + (r.status == 0 || !r.error.isEmpty() ? r.error : QStringLiteral("HTTP %1").arg(r.status));
    return false;
}

QString SpApiClient::restrictedToken(const QByteArray &method, const QString &path)
{
    // The path already holds the document's or order's own values, so each gets its own token and
    // a repeated call for it finds the kept one.
    const QString key = QString::fromLatin1(method) + QLatin1Char(' ') + path;
    const QDateTime now = m_clock.utcNow();
    // The same one-minute margin as for the access token: a token with 60 seconds or less is
    // replaced.
    if (const auto it = m_restricted.find(key); it != m_restricted.end() && now.secsTo(it->second.validUntilUtc) > 60)
        return it->second.token;
    SpApiCall call;
    call.body = QJsonDocument(QJsonObject{{QStringLiteral("restrictedResources"),
                                           QJsonArray{QJsonObject{{QStringLiteral("method"), QString::fromLatin1(method)},
                                                                  {QStringLiteral("path"), path}}}}});
    const SpApiResult r = execute(SpOp::CreateRestrictedDataToken, call);
    const QString token = r.json.object().value(QStringLiteral("restrictedDataToken")).toString();
    if (!r.ok || token.isEmpty()) {
        // Failed answers were already logged inside execute(); only a success that brings no token
        // needs its own line here.
        if (r.ok)
            m_log.writelogentry(QStringLiteral("Amazon gibt kein Zugriffstoken für geschützte Daten (") + path
                                + QStringLiteral("): der App fehlt die Rolle"));
        return {};
    }
    // A missing lifetime is taken as an hour, counted from before the request was sent.
    m_restricted[key] = {token, now.addSecs(r.json.object().value(QStringLiteral("expiresIn")).toInt(3600))};
    // The 201st entry empties the whole table, the new one included; the token is still returned
    // because it is held in a local copy.
    if (m_restricted.size() > 200)
        m_restricted.clear(); // document paths do not come back
    return token;
}
