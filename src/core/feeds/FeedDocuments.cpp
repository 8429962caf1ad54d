#include "feeds/FeedDocuments.h"

#include <algorithm>

#include <QDateTime>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace FeedDocuments {

namespace {
const QString kXsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

bool xmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// Envelope and header as every feed of the program has them; the caller writes the messages.
void startEnvelope(QXmlStreamWriter &w, const QString &merchantId, const QString &messageType)
{
    w.setAutoFormatting(true);
    w.writeStartElement(QStringLiteral("AmazonEnvelope"));
    w.writeNamespace(kXsi, QStringLiteral("xsi"));
    w.writeAttribute(kXsi, QStringLiteral("noNamespaceSchemaLocation"), QStringLiteral("amzn-envelope.xsd"));
    w.writeStartElement(QStringLiteral("Header"));
    w.writeTextElement(QStringLiteral("DocumentVersion"), QStringLiteral("1.01"));
    w.writeTextElement(QStringLiteral("MerchantIdentifier"), merchantId);
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("MessageType"), messageType);
}

QByteArray declaration()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
}
} // namespace

QString xmlSafe(const QString &value, int *dropped)
{
    QString out;
    out.reserve(value.size());
    int count = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(value.at(++i));
        } else if (!c.isSurrogate() && xmlChar(c.unicode())) {
            out.append(c);
        } else {
            ++count;
        }
    }
    if (dropped)
        *dropped = count;
    return out;
}

QString fulfillmentDate(const QDate &shipDate, const QTime &buildTime)
{
    const QTime time(buildTime.hour(), buildTime.minute(), buildTime.second());
    // The zone's offset at that wall time: +01:00 in winter, +02:00 in summer.
    const int offset = QDateTime(shipDate, time, Qt::LocalTime).offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return shipDate.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') + time.toString(QStringLiteral("HH:mm:ss"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString trackingNumber(const QString &parcelNumbers)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    // "-" or "/" names no parcel (a letter without tracking): the first line with a letter or digit counts.
    for (const QString &line : parcelNumbers.split(breaks)) {
        const QString t = line.trimmed();
        if (std::any_of(t.begin(), t.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            return t;
    }
    return {};
}

QByteArray fulfillmentFeed(const QString &merchantId, const QList<Shipment> &shipments, const QTime &buildTime)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    startEnvelope(w, merchantId, QStringLiteral("OrderFulfillment"));
    int id = 0;
    for (const Shipment &s : shipments) {
        w.writeStartElement(QStringLiteral("Message"));
        w.writeTextElement(QStringLiteral("MessageID"), QString::number(++id));
        w.writeStartElement(QStringLiteral("OrderFulfillment"));
        w.writeTextElement(QStringLiteral("AmazonOrderID"), s.orderId);
        w.writeTextElement(QStringLiteral("FulfillmentDate"), fulfillmentDate(s.shipDate, buildTime));
        w.writeStartElement(QStringLiteral("FulfillmentData"));
        w.writeTextElement(QStringLiteral("CarrierName"), s.carrier);
        w.writeTextElement(QStringLiteral("ShippingMethod"), QStringLiteral("Standard"));
        if (!s.tracking.isEmpty())
            w.writeTextElement(QStringLiteral("ShipperTrackingNumber"), s.tracking);
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("Item"));
        w.writeTextElement(QStringLiteral("AmazonOrderItemCode"), s.orderItemId);
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement();
    return declaration() + out;
}

QByteArray inventoryFeed(const QString &merchantId, const QString &sku, int quantity, int latencyDays)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    startEnvelope(w, merchantId, QStringLiteral("Inventory"));
    w.writeStartElement(QStringLiteral("Message"));
    w.writeTextElement(QStringLiteral("MessageID"), QStringLiteral("1"));
    w.writeTextElement(QStringLiteral("OperationType"), QStringLiteral("Update"));
    w.writeStartElement(QStringLiteral("Inventory"));
    w.writeTextElement(QStringLiteral("SKU"), sku);
    w.writeTextElement(QStringLiteral("Quantity"), QString::number(quantity));
    w.writeTextElement(QStringLiteral("FulfillmentLatency"), QString::number(latencyDays));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    return declaration() + out;
}

QString submissionId(const QByteArray &answer)
{
    static const QStringList path{QStringLiteral("SubmitFeedResult"), QStringLiteral("FeedSubmissionInfo"),
                                  QStringLiteral("FeedSubmissionId")};
    QXmlStreamReader r(answer);
    QStringList open; // element names from the document element down
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            open << r.name().toString();
            if (open.size() == path.size() + 1 && open.mid(1) == path)
                return r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (r.isEndElement()) {
            open.removeLast();
        }
    }
    return {};
}

QString ExtractNumbers(const QString &olds)
{
    QString out;
    for (const QChar c : olds)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

ProcessingSummary processingSummary(const QString &answer)
{
    ProcessingSummary s;
    if (answer.trimmed().startsWith(QLatin1Char('<'))) {
        QXmlStreamReader r(answer);
        QString code, resultCode, message;
        bool foundProcessed = false, foundSuccessful = false;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                const auto name = r.name();
                if (name == QLatin1String("MessagesProcessed")) {
                    s.processed = r.readElementText().trimmed().toInt(&foundProcessed);
                } else if (name == QLatin1String("MessagesSuccessful")) {
                    s.successful = r.readElementText().trimmed().toInt(&foundSuccessful);
                } else if (name == QLatin1String("MessagesWithError")) {
                    s.withError = r.readElementText().trimmed().toInt();
                } else if (name == QLatin1String("Result")) {
                    code.clear();
                    resultCode.clear();
                    message.clear();
                } else if (name == QLatin1String("ResultCode")) {
                    resultCode = r.readElementText().trimmed();
                } else if (name == QLatin1String("ResultMessageCode")) {
                    code = r.readElementText().trimmed();
                } else if (name == QLatin1String("ResultDescription")) {
                    message = r.readElementText().trimmed();
                }
            } else if (r.isEndElement() && r.name() == QLatin1String("Result")
                       && resultCode.compare(QLatin1String("Error"), Qt::CaseInsensitive) == 0) {
                s.problems << code + QLatin1Char(' ') + message;
            }
        }
        s.found = foundProcessed && foundSuccessful;
        return s;
    }

    // Flat-file summary: two counts, then a table of errors and warnings.
    static const QRegularExpression processed(QStringLiteral("Number of records processed\\s+(\\d+)"));
    static const QRegularExpression successful(QStringLiteral("Number of records successful\\s+(\\d+)"));
    const auto p = processed.match(answer);
    const auto k = successful.match(answer);
    if (!p.hasMatch() || !k.hasMatch())
        return s;
    s.found = true;
    s.processed = p.captured(1).toInt();
    s.successful = k.captured(1).toInt();
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = answer.split(breaks);
    qsizetype codeCol = -1, typeCol = -1, messageCol = -1;
    for (const QString &line : lines) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        if (codeCol < 0) {
            if (cells.contains(QLatin1String("error-code"))) {
                codeCol = cells.indexOf(QLatin1String("error-code"));
                typeCol = cells.indexOf(QLatin1String("error-type"));
                messageCol = cells.indexOf(QLatin1String("error-message"));
            }
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const QString type = cells.value(typeCol).trimmed();
        if (typeCol >= 0 && type.compare(QLatin1String("Error"), Qt::CaseInsensitive) != 0)
            continue;
        ++s.withError;
        s.problems << cells.value(codeCol).trimmed() + QLatin1Char(' ') + cells.value(messageCol).trimmed();
    }
    return s;
}

} // namespace FeedDocuments
