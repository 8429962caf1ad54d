#pragma once
// The feeds the sandbox received, read back.

#include <QList>
#include <QMap>
#include <QStringList>
#include <QSet>
#include <QString>

// What the MWS sandbox received as feeds (its received/feeds/ folder): invoice uploads per invoice number and
// shipping confirmations per order item, with the distinct contents sent for each.
struct ReceivedFeeds
{
    QMap<QString, int> uploads;               // invoice number -> uploads
    QMap<QString, QSet<QByteArray>> uploadBodies; // invoice number -> MD5 of each distinct PDF sent
    QMap<QString, int> confirmations;         // AmazonOrderItemCode -> fulfillment feeds naming it
    QMap<QString, QSet<QString>> trackings;   // AmazonOrderItemCode -> distinct tracking numbers sent
    // JSON listings feeds in the order received: each one's "sku=quantity" of its messages, in message order.
    QList<QStringList> stockFeeds;
    // SKU -> the quantity the latest listings feed naming it sent.
    QMap<QString, int> latestStock() const;

    static ReceivedFeeds read(const QString &receivedFolder);
};
