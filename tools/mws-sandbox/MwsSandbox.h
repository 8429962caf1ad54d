#pragma once
// A local stand-in for MWS with a scenario's data, quotas and faults.

#include "SandboxScenario.h"

#include <functional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

// A local stand-in for MWS: checks signature version 2 as MWS does, serves the scenario's orders,
// reports, feeds and offers, throttles like MWS when asked to, injects faults and records every request.
// Independent of the program's own MWS client code on purpose: it is the check of that code.
class MwsSandbox
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray rawQuery;                 // as received
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        bool fromLoopback = true;
    };
    struct Reply
    {
        int status = 200;
        QByteArray contentType = "text/xml";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool truncate = false; // declare the full length, send half and close
    };
    struct Quota
    {
        double max;
        double restorePerSecond;
    };

    MwsSandbox(SandboxScenario scenario, const QString &receivedFolder);

    Reply handle(const Request &request);

    // Time as the sandbox sees it (system UTC plus an offset set through the control endpoint).
    QDateTime now() const;
    // frozen: the clock stands at that time until it is set again (a caller on a simulated clock, whose work takes
    // real time its clock does not show)
    void setNow(const QDateTime &utc, bool frozen = false);
    // What /_control/stop does (the sandbox as a process of its own ends; in a test's process nothing is set).
    void setStopRequested(std::function<void()> stop) { m_stopRequested = std::move(stop); }

    void setThrottling(bool on) { m_throttling = on; }
    // after: that many requests of the action pass first.
    void failNext(const QString &action, int count, int status, const QString &code, int after = 0);
    void delay(const QString &action, int ms) { m_delays[action] = ms; }
    // Only the next count answers of that action come late (a time-out the client meets once).
    void delayNext(const QString &action, int ms, int count) { m_delayNext[action] = qMakePair(ms, count); }
    void truncateNext(const QString &action, int count) { m_truncate[action] = count; }
    void nonXmlNext(const QString &action, int count) { m_nonXml[action] = count; }
    // SP-API: the seller revoked the app's authorization (LWA answers invalid_grant); the access tokens issued end.
    void setDocuments(const QString &how) { m_documents = how; }
    void setNoBuyerRole(bool on) { m_noBuyerRole = on; }
    // SP-API: the next count answers of that operation are an empty 200.
    void emptyNext(const QString &operation, int count) { m_empty[operation] = count; }
    // SP-API: searchOrders answers every page with the same nextToken (and the same orders), for ever.
    void setRepeatingToken(bool on) { m_repeatingToken = on; }
    // SP-API: the usage plan's rate for this seller (x-amzn-RateLimit-Limit and the throttling follow it).
    void setRate(const QString &operation, double perSecond) { m_rates[operation] = perSecond; }
    // SP-API: the app lacks the Tax Invoicing role (createFeed of UPLOAD_VAT_INVOICE answers 403).
    void setNoInvoiceRole(bool on) { m_noInvoiceRole = on; }
    // SP-API: the SKUs the seller lists; a stock patch for another SKU is refused by the processing (empty: any).
    void setListedSkus(const QSet<QString> &skus) { m_listedSkus = skus; }
    // LWA: expires_in as the token answer gives it (undefined: left out).
    void setLwaExpiresIn(const QJsonValue &v) { m_lwaExpiresIn = v; }
    // LWA: a 200 answer without an access token.
    void setLwaWithoutToken(bool on) { m_lwaWithoutToken = on; }
    double spRate(const QString &operation) const;
    // SP-API: the next count requests of that operation are redirected (307) to location.
    void redirectNext(const QString &operation, const QByteArray &location, int count) { m_redirects[operation] = qMakePair(location, count); }
    void revokeRefreshToken()
    {
        m_refreshRevoked = true;
        m_accessTokens.clear();
    }
    void reset();

    static QMap<QString, Quota> defaultQuotas();
    const SandboxScenario &scenario() const { return m_scenario; }
    QString receivedFolder() const { return m_received; }

    // MWS rules, written out again here: A-Z a-z 0-9 - _ . ~ stay, the rest as %XX of UTF-8, upper case.
    static QByteArray mwsEncode(const QByteArray &utf8);

private:
    struct Fault
    {
        int count = 0;
        int status = 503;
        QString code;
        int after = 0;
    };
    struct Bucket
    {
        double tokens = -1;
        QDateTime at;
    };
    struct Requested
    {
        SandboxScenario::Report report;
        QDateTime readyAt;
    };

    Reply control(const Request &r);
    Reply serviceFile(const Request &r) const;
    Reply serve(const QString &action, const QMap<QString, QString> &p, const Request &r);
    Reply error(int status, const QString &code, const QString &message, const QString &action) const;
    // What Amazon's processing would find in a fulfillment feed: not well-formed, unknown orders, no item.
    QJsonArray checkFulfillmentFeed(const QByteArray &body) const;
    QString check(const QString &action, const QMap<QString, QString> &p, const Request &r, int *status,
                  QString *message) const;
    bool throttled(const QString &action);
    // One line of requests.log; withBody: the request's body too (SP-API's JSON, never LWA's form with its secrets).
    void record(const Request &r, const QString &action, const Reply &reply, const QString &code, bool withBody = false);

    // SP-API mode (MwsSandboxSpApi.cpp): the LWA token endpoint, the Reports API, the pre-signed documents.
    static bool isSpApi(const Request &r);
    Reply spApi(const Request &r);
    Reply lwaToken(const Request &r);
    Reply reportsApi(const Request &r, QString *operation);
    Reply document(const Request &r);
    bool spThrottled(const QString &operation);
    // The access token, an injected fault and the usage plan: the refusal, or nothing when the request may go on.
    std::optional<Reply> spAdmission(const Request &r, const QString &operation);
    Reply ordersApi(const Request &r, QString *operation);
    Reply feedsApi(const Request &r, QString *operation);
    Reply upload(const Request &r);
    Reply listingOffersBatch(const Request &r);
    Reply restrictedDataToken(const Request &r);
    QMap<QString, QJsonArray> scenarioItems() const;
    // included: the includedData of the request (BUYER, RECIPIENT, FULFILLMENT, PROCEEDS).
    QJsonObject spOrder(const QJsonObject &mwsOrder, const QJsonArray &items, const QStringList &included) const;

    Reply listOrders(const QMap<QString, QString> &p, bool byToken);
    Reply getOrder(const QMap<QString, QString> &p);
    Reply getReportList(const QMap<QString, QString> &p);
    Reply getReport(const QMap<QString, QString> &p);
    Reply requestReport(const QMap<QString, QString> &p);
    Reply submitFeed(const QMap<QString, QString> &p, const Request &r);
    Reply getFeedSubmissionResult(const QMap<QString, QString> &p);
    Reply lowestOffers(const QMap<QString, QString> &p);

    QList<SandboxScenario::Report> visibleReports() const;
    QString requestId() const;

    SandboxScenario m_scenario;
    QString m_received;
    qint64 m_offsetMs = 0;
    QDateTime m_frozenAt;
    std::function<void()> m_stopRequested;
    bool m_throttling;
    QMap<QString, Quota> m_quotas;
    QMap<QString, Bucket> m_buckets;
    QMap<QString, Fault> m_faults;
    QMap<QString, int> m_delays;
    QMap<QString, QPair<int, int>> m_delayNext; // ms, answers left
    QMap<QString, int> m_truncate;
    QMap<QString, int> m_nonXml;
    QList<Requested> m_requested;
    QMap<QString, QDateTime> m_accessTokens; // LWA access tokens issued, with their end
    QMap<QString, QPair<QString, QDateTime>> m_restrictedTokens; // RDTs issued: their path and end
    bool m_refreshRevoked = false;
    bool m_noBuyerRole = false; // the app lacks the role for buyer and address data
    QMap<QString, int> m_empty;
    bool m_repeatingToken = false;
    QMap<QString, double> m_rates;
    bool m_noInvoiceRole = false;
    QJsonValue m_lwaExpiresIn = 3600;
    bool m_lwaWithoutToken = false;
    QMap<QString, QPair<QByteArray, int>> m_redirects;
    struct FeedDocument
    {
        QString contentType;
        QByteArray body;
        bool uploaded = false;
    };
    QMap<QString, FeedDocument> m_feedDocuments; // SP-API feed documents by id
    QMap<QString, QString> m_spFeedTypes;        // SP-API feeds (the MWS side's ids) and their types
    // how documents are served: "" plain, "gzip", "gzip-encoded" (GZIP, and the store answers Content-Encoding: gzip
    // as S3 does for objects stored with that metadata), "corrupt" (declared GZIP, does not inflate), "expired"
    QString m_documents;
    QMap<QString, QString> m_feeds; // FeedSubmissionId -> FeedType
    QMap<QString, QDateTime> m_feedSubmitted; // FeedSubmissionId -> when it arrived
    QMap<QString, QJsonObject> m_feedResults; // FeedSubmissionId -> its processing result
    QSet<QString> m_listedSkus;
    QJsonObject checkListingsFeed(const QByteArray &body, const QString &feedId) const;
    QMap<QString, int> m_feedsOfType;
    QMap<QString, QList<QJsonObject>> m_pages; // NextToken -> remaining orders
    qint64 m_nextId = 50001;
};
