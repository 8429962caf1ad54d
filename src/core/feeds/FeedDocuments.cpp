/*
 * Builds the XML and JSON feeds as byte arrays and reads the answers to them. The XML builders
 * share startEnvelope, which leaves the document element open, so a builder writes its messages,
 * closes that element and puts the declaration in front. Answers are read in two ways:
 * submissionId walks one whole answer, while ProcessingResultReader takes a report in pieces
 * through add(), needs finish() after the last one and then holds the result in summary(). The
 * reader decides once between XML and flat text and keeps its parsing state between pieces, so a
 * piece may end anywhere inside an element or line.
 */
#include "feeds/FeedDocuments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <QDateTime>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace FeedDocuments {

namespace {
const QString kXsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// Tests one code point against the characters XML 1.0 allows. xmlSafe accepts surrogate pairs
// before it asks here, so the range above 0xFFFF does not decide anything for it.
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
    // The prefix has to be declared before the attribute below uses the namespace; otherwise the
    // writer makes up a prefix of its own.
    w.writeNamespace(kXsi, QStringLiteral("xsi"));
    w.writeAttribute(kXsi, QStringLiteral("noNamespaceSchemaLocation"), QStringLiteral("amzn-envelope.xsd"));
    w.writeStartElement(QStringLiteral("Header"));
    w.writeTextElement(QStringLiteral("DocumentVersion"), QStringLiteral("1.01"));
    w.writeTextElement(QStringLiteral("MerchantIdentifier"), merchantId);
    // Closes Header only. AmazonEnvelope stays open for the messages, and the caller must end it.
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("MessageType"), messageType);
}

// Goes in front of the finished document. The encoding it names matches the writer, which writes
// UTF-8 into a byte array.
QByteArray declaration()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
}
} // namespace

// Works on UTF-16 units: a valid surrogate pair is copied whole, any other surrogate is dropped
// and counts as one. "A", 0x01, "B" becomes "AB" with a count of 1. The count is set, not added
// to, and may be left out by passing null.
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
    // The sign is written separately, so the hours and minutes must come from the absolute value.
    // An offset of 3600 seconds gives 60 minutes and "+01:00"; -12600 seconds gives 210 minutes
    // and "-03:30".
    const int minutes = qAbs(offset) / 60;
    return shipDate.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') + time.toString(QStringLiteral("HH:mm:ss"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString trackingNumber(const QString &parcelNumbers)
{
    // "\r\n" stands first so that a Windows line end is one break. "-\r\n0034" splits into "-" and
    // "0034", and the second line is returned.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    // "-" or "/" names no parcel (a letter without tracking): the first line with a letter or digit counts.
    for (const QString &line : parcelNumbers.split(breaks)) {
        const QString t = line.trimmed();
        if (std::any_of(t.begin(), t.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            return t;
    }
    return {};
}

QString carrierCode(const QString &carrier)
{
    // Amazon's codes of the carriers German sellers ship with; the first name found in the suite's text wins.
    static const struct
    {
        const char *contains, *code;
    } codes[] = {{"deutsche post", "Deutsche Post"}, {"dhl", "DHL"}, {"dpd", "DPD"},     {"gls", "GLS"},     {"hermes", "Hermes Logistik Gruppe"},
                 {"ups", "UPS"},                     {"fedex", "FedEx"}, {"tnt", "TNT"}, {"go!", "GO!"}};
    const QString lower = carrier.toLower();
    // The order of the table decides, not the position in the text: "DHL (Deutsche Post)" gives
    // "Deutsche Post" because that entry is tested first.
    for (const auto &c : codes)
        if (lower.contains(QLatin1String(c.contains)))
            return QLatin1String(c.code);
    return QStringLiteral("Other");
}

// Message IDs count from 1 in list order, so an ID in a report leads back to shipments[ID - 1]. An
// empty list still gives a well-formed envelope, without messages.
QByteArray fulfillmentFeed(const QString &merchantId, const QList<Shipment> &shipments, const QTime &buildTime, bool withCarrierCode)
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
        // The build time is shared but the offset is worked out for each ship date. In German time
        // at 14:07:09, 2024-03-30 gets +01:00 and 2024-03-31 gets +02:00.
        w.writeTextElement(QStringLiteral("FulfillmentDate"), fulfillmentDate(s.shipDate, buildTime));
        w.writeStartElement(QStringLiteral("FulfillmentData"));
        if (withCarrierCode) {
            const QString code = carrierCode(s.carrier);
            w.writeTextElement(QStringLiteral("CarrierCode"), code);
            if (code == QLatin1String("Other"))
                w.writeTextElement(QStringLiteral("CarrierName"), s.carrier);
        } else {
            w.writeTextElement(QStringLiteral("CarrierName"), s.carrier);
        }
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

QByteArray jsonListingsFeed(const QString &sellerId, const QString &sku, int quantity)
{
    return jsonListingsFeed(sellerId, QList<QPair<QString, int>>{{sku, quantity}});
}

// Each patch replaces the whole availability attribute with an array of one entry, for the channel
// DEFAULT. An empty list gives an empty messages array. Values need no xmlSafe here, since the
// JSON writer escapes control characters itself.
QByteArray jsonListingsFeed(const QString &sellerId, const QList<QPair<QString, int>> &levels)
{
    QJsonArray messages;
    for (int i = 0; i < levels.size(); ++i) {
        const QJsonObject availability{{QStringLiteral("fulfillment_channel_code"), QStringLiteral("DEFAULT")},
                                       {QStringLiteral("quantity"), levels.at(i).second}};
        const QJsonObject patch{{QStringLiteral("op"), QStringLiteral("replace")},
                                {QStringLiteral("path"), QStringLiteral("/attributes/fulfillment_availability")},
                                {QStringLiteral("value"), QJsonArray{availability}}};
        messages.append(QJsonObject{{QStringLiteral("messageId"), i + 1},
                                    {QStringLiteral("sku"), levels.at(i).first},
                                    {QStringLiteral("operationType"), QStringLiteral("PATCH")},
                                    {QStringLiteral("productType"), QStringLiteral("PRODUCT")},
                                    {QStringLiteral("patches"), QJsonArray{patch}}});
    }
    const QJsonObject feed{{QStringLiteral("header"), QJsonObject{{QStringLiteral("sellerId"), sellerId},
                                                                  {QStringLiteral("version"), QStringLiteral("2.0")},
                                                                  {QStringLiteral("issueLocale"), QStringLiteral("de_DE")}}},
                           {QStringLiteral("messages"), messages}};
    return QJsonDocument(feed).toJson(QJsonDocument::Compact);
}

// Writes a single message, hence the fixed MessageID. The three closing calls end Inventory,
// Message and the envelope that startEnvelope left open.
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
            // The stack also holds the document element, whatever its name, so a match is one
            // level deeper than the path: four open names, of which the last three must equal it.
            // The same element name elsewhere in the answer does not count.
            if (open.size() == path.size() + 1 && open.mid(1) == path)
                return r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (r.isEndElement()) {
            open.removeLast();
        }
    }
    return {};
}

// Compares with '0' to '9' because QChar::isDigit would also accept the digits of other scripts.
// "A-12/3" gives "123".
QString ExtractNumbers(const QString &olds)
{
    QString out;
    for (const QChar c : olds)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

// Sends the whole text through the reader as one piece, so it follows the same rules as a streamed
// answer.
ProcessingSummary processingSummary(const QString &answer)
{
    ProcessingResultReader reader;
    reader.add(answer.toUtf8());
    reader.finish();
    return reader.summary();
}

// Parsing state that must outlive one add() call. text belongs to the element being read; code,
// resultCode and message belong to the current Result. It is created only once the answer proves
// to be XML.
struct ProcessingResultReader::XmlState
{
    QXmlStreamReader reader;
    QString text, code, resultCode, message;
    bool foundProcessed = false, foundSuccessful = false;
};

ProcessingResultReader::ProcessingResultReader() = default;
ProcessingResultReader::~ProcessingResultReader()
{
    delete m_xml;
}

namespace {
constexpr qsizetype kLongestLine = 8192; // a table line of the flat summary is far shorter
} // namespace

// Digits are collected first and from every byte, markup included: version="1.0" adds "10". After
// KeptDigits they are only counted, so 1200 digits leave 1000 kept and a count of 1200.
void ProcessingResultReader::add(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (c >= '0' && c <= '9') {
            if (m_digits.size() < KeptDigits)
                m_digits.append(QLatin1Char(c));
            ++m_digitCount;
        }
    if (m_form == Form::Unknown) {
        qsizetype i = 0;
        while (i < bytes.size() && QChar::isSpace(uchar(bytes[i])))
            ++i;
        // A piece of nothing but white space decides no form and is dropped; the next piece is
        // examined the same way.
        if (i == bytes.size())
            return;
        // A UTF-8 byte order mark before "<" still makes an XML report.
        const QByteArrayView rest = bytes.sliced(i);
        m_form = rest.startsWith('<') || rest.startsWith("\xEF\xBB\xBF<") ? Form::Xml : Form::Flat;
        if (m_form == Form::Xml)
            m_xml = new XmlState;
    }
    if (m_form == Form::Xml) {
        xml(bytes);
        return;
    }
    for (const char c : bytes) {
        // Either character ends a line, so "\r\n" yields an extra empty line, even when split
        // between two pieces. flatLine ignores empty lines.
        if (c == '\n' || c == '\r') {
            // UTF-8 when the line is, else windows-1252 as Amazon's flat files are written
            QString line = QString::fromUtf8(m_line);
            if (line.contains(QChar::ReplacementCharacter))
                line = QString::fromLatin1(m_line);
            flatLine(line);
            m_line.clear();
            m_lineCut = false;
        } else if (m_line.size() < kLongestLine) {
            m_line.append(c);
        } else {
            m_lineCut = true;
        }
    }
}

// Handles a last flat line without a line end. For XML, found is set only here, so before this
// call the summary reads as not found even when both counts are in.
void ProcessingResultReader::finish()
{
    if (m_form == Form::Flat && !m_line.isEmpty()) {
        flatLine(QString::fromUtf8(m_line));
        m_line.clear();
    }
    if (m_form == Form::Xml)
        m_summary.found = m_xml->foundProcessed && m_xml->foundSuccessful;
}

// Counts every error but keeps only the first texts: 25 errors leave 20 texts and a problemCount
// of 25.
void ProcessingResultReader::problem(const QString &text)
{
    if (m_summary.problems.size() < ProcessingSummary::ShownProblems)
        m_summary.problems << text.left(kLongestLine);
    ++m_summary.problemCount;
}

void ProcessingResultReader::xml(QByteArrayView bytes)
{
    XmlState &x = *m_xml;
    x.reader.addData(bytes.toByteArray());
    while (!x.reader.atEnd()) {
        x.reader.readNext();
        // Running out of data is an error the reader recovers from when the next piece is added.
        // After any other error the loop above ends at once on later calls, and what was read so
        // far stays.
        if (x.reader.hasError())
            return; // more to come, or no report to read further
        if (x.reader.isStartElement()) {
            x.text.clear();
            // Without this reset, a Result lacking a description would show the one of the Result
            // before it.
            if (x.reader.name() == QLatin1String("Result")) {
                x.code.clear();
                x.resultCode.clear();
                x.message.clear();
            }
        } else if (x.reader.isCharacters()) {
            // The text of one element can arrive in several parts, so it is appended, up to the
            // length limit.
            if (x.text.size() < kLongestLine)
                x.text += x.reader.text().left(kLongestLine - x.text.size());
        } else if (x.reader.isEndElement()) {
            const auto name = x.reader.name();
            const QString value = x.text.trimmed();
            // The flag turns true only for a readable number. A missing or non-numeric count
            // therefore keeps found false in finish(), while MessagesWithError is not required.
            if (name == QLatin1String("MessagesProcessed"))
                m_summary.processed = value.toInt(&x.foundProcessed);
            else if (name == QLatin1String("MessagesSuccessful"))
                m_summary.successful = value.toInt(&x.foundSuccessful);
            else if (name == QLatin1String("MessagesWithError"))
                m_summary.withError = value.toInt();
            else if (name == QLatin1String("ResultCode"))
                x.resultCode = value;
            else if (name == QLatin1String("ResultMessageCode"))
                x.code = value;
            else if (name == QLatin1String("ResultDescription"))
                x.message = value;
            else if (name == QLatin1String("Result") && x.resultCode.compare(QLatin1String("Error"), Qt::CaseInsensitive) == 0)
                problem(x.code + QLatin1Char(' ') + x.message);
            x.text.clear();
        }
    }
}

// Flat-file summary: two counts, then a table of errors and warnings.
void ProcessingResultReader::flatLine(const QString &line)
{
    static const QRegularExpression processed(QStringLiteral("Number of records processed\\s+(\\d+)"));
    static const QRegularExpression successful(QStringLiteral("Number of records successful\\s+(\\d+)"));
    // Until the row with "error-code" appears, lines are searched for the two counts; after it,
    // each line is a table row. Columns are located by name, so their order may change.
    if (m_codeCol < 0) {
        if (const auto p = processed.match(line); p.hasMatch()) {
            m_summary.processed = p.captured(1).toInt();
            m_flatProcessed = true;
        }
        if (const auto k = successful.match(line); k.hasMatch()) {
            m_summary.successful = k.captured(1).toInt();
            m_flatSuccessful = true;
        }
        m_summary.found = m_flatProcessed && m_flatSuccessful;
        const QStringList cells = line.split(QLatin1Char('\t'));
        if (cells.contains(QLatin1String("error-code"))) {
            m_codeCol = cells.indexOf(QLatin1String("error-code"));
            m_typeCol = cells.indexOf(QLatin1String("error-type"));
            m_messageCol = cells.indexOf(QLatin1String("error-message"));
        }
        return;
    }
    if (!m_summary.found || line.trimmed().isEmpty())
        return;
    const QStringList cells = line.split(QLatin1Char('\t'));
    // value() returns an empty string for a missing cell or an index of -1, so short rows do no
    // harm. Without a type column every row counts as an error; with one, warnings are skipped.
    const QString type = cells.value(m_typeCol).trimmed();
    if (m_typeCol >= 0 && type.compare(QLatin1String("Error"), Qt::CaseInsensitive) != 0)
        return;
    ++m_summary.withError;
    problem(cells.value(m_codeCol).trimmed() + QLatin1Char(' ') + cells.value(m_messageCol).trimmed());
}

} // namespace FeedDocuments
