#pragma once
// A scenario folder's contents for the sandbox.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// The contents of a scenario folder: the seller, orders, reports and offers the sandbox serves.
//   seller.json    {merchantId, marketplaceId, accessKeyId, secretAccessKey, lwaClientId, lwaClientSecret,
//                   lwaRefreshToken}  (the LWA ones optional: the SP-API mode's app, defaults below)
//   orders.json    {"orders": [ {AmazonOrderId, LastUpdateDate, PurchaseDate, OrderStatus, ...} ]}
//                  every field is rendered as an element of <Order> (objects nest, booleans "true"/"false")
//   reports.json   {"reports": [ {ReportId, ReportType, AvailableDate, Acknowledged, file} ],
//                   "requestable": {"<ReportType>": "<file>"}, "requestedReportDelaySeconds": 60}
//   offers.json    {"<SKU>": [ {listingPrice, shipping, condition, subcondition, fulfillmentChannel, feedbackCount} ]}
//   feeds.json     {"default": <result>, "byType": {"<FeedType>": [<result>, ...]}}  (optional)
//                  the processing result of each submitted feed: the n-th feed of a type gets the n-th result
//                  of its list (the last one repeats); a type without a list gets "default". A <result> is
//                  {"file": "<path>"} (served as stored: a real processing report or flat-file summary) or
//                  {"processed": N, "successful": N, "errors": [{"messageId": N, "code": "...", "message": "..."}],
//                   "warnings": [...]} rendered as an XML ProcessingReport ("form": "xml") or as Amazon's flat-file
//                  summary ("form": "flat", the default for invoice uploads). Without feeds.json every feed is
//                  processed completely: one message, one successful. "processingDelaySeconds" (default 120):
//                  until then GetFeedSubmissionResult answers 404 FeedProcessingResultNotReady. Fulfillment
//                  feeds are checked as Amazon would: not well-formed, an unknown order, no item code or no
//                  tracking number become errors of the processing report.
//   sandbox.json   {"throttling": false, "ordersPageSize": 100, "shiftDatesToToday": "2024-05-05"}  (optional)
//                  shiftDatesToToday: the scenario's "today"; order and report dates move by whole days so that
//                  this day becomes the current UTC day, and a demo always shows the last few days.
// Report files are served as they are stored: flat files in windows-1252, XML in UTF-8.
struct SandboxScenario
{
    struct Report
    {
        QString id;
        QString type;
        QString availableDate; // as MWS writes it
        bool acknowledged = false;
        QString file;          // relative to the scenario folder
        QDateTime availableAt; // for ordering, UTC
    };

    QString folder;
    QString merchantId;
    QString marketplaceId;
    QString accessKeyId;
    QString secretAccessKey;
    QString lwaClientId = QStringLiteral("amzn1.application-oa2-client.sandbox");
    QString lwaClientSecret = QStringLiteral("amzn1.oa2-cs.v1.sandbox");
    QString lwaRefreshToken = QStringLiteral("Atzr|sandbox-refresh-token");
    QList<QJsonObject> orders;
    QList<Report> reports;
    QMap<QString, QString> requestable;
    int requestedReportDelaySeconds = 60;
    QJsonObject offers;
    QJsonObject feedResults;
    bool throttling = false;
    int ordersPageSize = 100;
    qint64 shiftDays = 0;

    // Throws std::runtime_error with the reason when the folder cannot be read.
    static SandboxScenario load(const QString &folder);
    QByteArray reportBody(const Report &r) const;
    // The chosen result of the index-th (from 0) submitted feed of that type.
    QJsonObject feedResult(const QString &feedType, int index) const;
    // A file of the scenario folder; empty for a path that would leave it.
    QByteArray file(const QString &relative) const;
};
