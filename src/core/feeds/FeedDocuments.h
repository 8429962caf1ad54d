#pragma once
// The feed documents the program sends and what it reads from Amazon's answers to them.

#include <QByteArray>
#include <QByteArrayView>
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
// withCarrierCode (SP-API, where it is mandatory): Amazon's CarrierCode from carrierCode(), the name only
// beside "Other".
QByteArray fulfillmentFeed(const QString &merchantId, const QList<Shipment> &shipments, const QTime &buildTime,
                           bool withCarrierCode = false);
// Amazon's carrier code for the suite's carrier text ("DHL Paket" → "DHL"); "Other" when none is known.
QString carrierCode(const QString &carrier);
// The JSON listings feed (SP-API) setting one SKU's quantity: the test feed since the XML inventory feed stopped.
QByteArray jsonListingsFeed(const QString &sellerId, const QString &sku, int quantity);
// The same patch for many SKUs, message i+1 for levels[i] (sku, quantity).
QByteArray jsonListingsFeed(const QString &sellerId, const QList<QPair<QString, int>> &levels);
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
    QStringList problems; // "code message" of the first ShownProblems errors
    qint64 problemCount = 0; // every error line found
    bool refused() const { return found && (successful < processed || withError > 0); }
    static constexpr int ShownProblems = 20;
};
ProcessingSummary processingSummary(const QString &answer);

// Reads a processing result piece by piece as it arrives: its summary and its digits, never the whole
// answer (a result of many MB is held by no one).
class ProcessingResultReader
{
public:
    ProcessingResultReader();
    ~ProcessingResultReader();
    void add(QByteArrayView bytes);
    // Call once after the last piece.
    void finish();
    const ProcessingSummary &summary() const { return m_summary; }
    // The answer's first KeptDigits ASCII digits, and how many it holds in all.
    const QString &digits() const { return m_digits; }
    qint64 digitCount() const { return m_digitCount; }
    static constexpr int KeptDigits = 1000;

private:
    void xml(QByteArrayView bytes);
    void flatLine(const QString &line);
    void problem(const QString &text);

    enum class Form { Unknown, Xml, Flat } m_form = Form::Unknown;
    ProcessingSummary m_summary;
    QString m_digits;
    qint64 m_digitCount = 0;
    struct XmlState;
    XmlState *m_xml = nullptr;
    QByteArray m_line; // the flat line being read (its first bytes only when it is very long)
    bool m_lineCut = false;
    qsizetype m_codeCol = -1, m_typeCol = -1, m_messageCol = -1;
    bool m_flatProcessed = false, m_flatSuccessful = false;
};

} // namespace FeedDocuments
