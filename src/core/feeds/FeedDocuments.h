#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

// The documents the program sends as feeds and what it reads from Amazon's answers to them.
namespace FeedDocuments {

// The value without the characters XML 1.0 cannot carry (control characters other than TAB, LF and CR,
// unpaired surrogates, U+FFFE/U+FFFF); *dropped counts them.
QString xmlSafe(const QString &value, int *dropped = nullptr);

// Ship date, then the local time the document is built, with the offset the local zone has at that
// moment: "2024-01-05T14:07:09+01:00".
QString fulfillmentDate(const QDate &shipDate, const QTime &buildTime);

// The first line of the parcel numbers with a letter or digit, trimmed; empty when none has one (a letter
// without tracking is confirmed without ShipperTrackingNumber).
QString trackingNumber(const QString &parcelNumbers);

struct Shipment
{
    QString orderId;
    QString orderItemId;
    QString carrier;
    QString tracking;
    QDate shipDate;
};
// The order fulfillment feed, one message per shipment in the given order. Values must be XML-safe.
QByteArray fulfillmentFeed(const QString &merchantId, const QList<Shipment> &shipments, const QTime &buildTime);
// The inventory availability feed for one SKU.
QByteArray inventoryFeed(const QString &merchantId, const QString &sku, int quantity, int latencyDays);

// FeedSubmissionId under SubmitFeedResult/FeedSubmissionInfo below the document element; empty when any
// of them is missing or the answer is no XML.
QString submissionId(const QByteArray &answer);

// The ASCII digits of a text, in order.
QString ExtractNumbers(const QString &olds);

// What a processing report says, read from Amazon's XML ProcessingReport or its flat-file summary.
struct ProcessingSummary
{
    bool found = false; // the counts were found
    int processed = 0;
    int successful = 0;
    int withError = 0;
    QStringList problems; // "code message" of each error
    bool refused() const { return found && (successful < processed || withError > 0); }
};
ProcessingSummary processingSummary(const QString &answer);

} // namespace FeedDocuments
