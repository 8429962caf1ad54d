#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// The contents of a scenario folder: the seller, orders, reports and offers the sandbox serves.
//   seller.json    {merchantId, marketplaceId, accessKeyId, secretAccessKey}
//   orders.json    {"orders": [ {AmazonOrderId, LastUpdateDate, PurchaseDate, OrderStatus, ...} ]}
//                  every field is rendered as an element of <Order> (objects nest, booleans "true"/"false")
//   reports.json   {"reports": [ {ReportId, ReportType, AvailableDate, Acknowledged, file} ],
//                   "requestable": {"<ReportType>": "<file>"}, "requestedReportDelaySeconds": 60}
//   offers.json    {"<SKU>": [ {listingPrice, shipping, condition, subcondition, fulfillmentChannel, feedbackCount} ]}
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
    QList<QJsonObject> orders;
    QList<Report> reports;
    QMap<QString, QString> requestable;
    int requestedReportDelaySeconds = 60;
    QJsonObject offers;
    bool throttling = false;
    int ordersPageSize = 100;
    qint64 shiftDays = 0;

    // Throws std::runtime_error with the reason when the folder cannot be read.
    static SandboxScenario load(const QString &folder);
    QByteArray reportBody(const Report &r) const;
};
