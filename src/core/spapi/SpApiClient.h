#pragma once
// One SP-API request: the LWA token, the program's own copy of the operation's usage plan, errors logged with Amazon's request id.

#include "net/RequestQuota.h"
#include "spapi/LwaTokens.h"
#include "spapi/SpApiOperations.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <functional>
#include <map>

class Clock;
class KeptState;
class LogBook;

// What a caller passes: the path's {names}, the query (in order) and a JSON body.
struct SpApiCall
{
    QMap<QString, QString> pathParams;
    QList<QPair<QString, QString>> query;
    QJsonDocument body; // empty: no body
    // The resource carries buyer data: the request goes with a Restricted Data Token for its path (Tokens API).
    bool restricted = false;
};

struct SpApiResult
{
    bool ok = false;         // a 2xx answer with a JSON body
    int status = 0;          // 0: no answer (or not sent)
    QJsonDocument json;
    QString requestId;       // x-amzn-RequestId
    bool throttled = false;  // 429, or the program's own copy of the quota was spent (status 0)
    bool roleMissing = false; // 403 to a token Amazon accepts elsewhere: the app lacks the role for this call
    QString problem;         // why it failed, in German; logged once by the client
};

// The SP-API gateway's transport: no request signing (Amazon stopped asking for it), the access token of
// LwaTokens in x-amz-access-token, TLS verified, the MWS transport's deadline and body cap. Each operation
// spends from the program's own copy of its usage plan, so a pass waits instead of being throttled; a 429
// empties that copy. A failed request is logged with Amazon's request id; a 401/403 forgets the token.
class SpApiClient
{
public:
    SpApiClient(const Clock &clock, LogBook &log);

    // Where each operation's quota copy outlives a restart (none: kept in memory only).
    void setKeptState(KeptState *kept) { m_kept = kept; }

    void setEndpoint(const QString &url);
    void setCaCertificates(const QString &pemFile);
    LwaTokens &tokens() { return m_tokens; }
    // The seller's marketplace (Germany: A1PA6795UKMFR9), for the calls that name it.
    void setMarketplaceId(const QString &id) { m_marketplaceId = id; }
    const QString &marketplaceId() const { return m_marketplaceId; }

    SpApiResult execute(SpOp op, const SpApiCall &call);
    // The request a call becomes: method, path with its values encoded, query; for tests and the log.
    QByteArray target(SpOp op, const SpApiCall &call) const;

    // A document at a pre-signed URL (no Amazon header, https only), its bytes as stored (no transfer
    // compression asked for) to sink as they arrive; the reason in German when it fails (an expired URL
    // answers 403); cause: the seller's cause when no answer came (a time-out, a full volume), else empty.
    bool download(const QString &url, const std::function<void(const QByteArray &)> &sink, QString *contentType,
                  QString *problem, QString *cause = nullptr);

    // When Amazon last answered a request without error (local time; invalid before the first).
    const QDateTime &lastAnswered() const { return m_lastAnswered; }

    // A document uploaded to a pre-signed URL (PUT, https only, with its content type and no Amazon header).
    bool upload(const QString &url, const QByteArray &contentType, const QByteArray &document, QString *problem);

    // Tests: the quotas as fresh (a new client without kept copies would have them).
    void resetQuotas();
    // The rate the program's copy of an operation's usage plan restores at (requests a second).
    double rate(SpOp op) { return quota(op).rate(); }
    // The requests the program's copy has left for that operation now.
    double requestsLeft(SpOp op);

private:
    RequestQuota &quota(SpOp op);
    void keepQuota(SpOp op);
    // A Restricted Data Token for that method and path, kept until a minute before it ends; empty with the
    // reason logged when Amazon gives none (the app lacks the role).
    QString restrictedToken(const QByteArray &method, const QString &path);

    const Clock &m_clock;
    LogBook &m_log;
    LwaTokens m_tokens;
    QString m_endpoint;
    QString m_caFile;
    QString m_marketplaceId;
    std::map<SpOp, RequestQuota> m_quotas;
    KeptState *m_kept = nullptr;
    QString m_provenToken; // an access token Amazon has answered: a later 403 is about a role, not the token
    QDateTime m_lastAnswered;
    struct Restricted
    {
        QString token;
        QDateTime validUntilUtc;
    };
    std::map<QString, Restricted> m_restricted; // by "METHOD path"
};
