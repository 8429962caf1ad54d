/*
 * Maps an MWS action to its path, version, namespace and required parameters, converts dates, and
 * builds the XML answers. An answer starts with a Doc, which opens the root element; its content
 * goes through w, with writeJson and money for the values; reply or finish then adds the request
 * id and closes the document. The helpers keep no state besides constant tables, so what changes
 * during an answer lives in its Doc.
 */
#pragma once

// What the sandbox's operation families share: namespaces, dates, values written as XML, the answer document.
#include "MwsSandbox.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QXmlStreamWriter>

namespace SandboxXml {
inline const QString kOrdersNs = QStringLiteral("https://mws.amazonservices.com/Orders/2013-09-01");
inline const QString kReportsNs = QStringLiteral("http://mws.amazonaws.com/doc/2009-01-01/");
inline const QString kProductsNs = QStringLiteral("http://mws.amazonservices.com/schema/Products/2011-10-01");

// path and version point to string literals in sectionOf, so a copied Section stays valid.
struct Section
{
    const char *path;
    const char *version;
    QString ns;
};

// An action not named here, even an unknown one, gets the reports section: "SubmitFeed" gives "/"
// and "2009-01-01". A new action with a section of its own must be added above that last return.
inline Section sectionOf(const QString &action)
{
    if (action == QLatin1String("ListOrders") || action == QLatin1String("ListOrdersByNextToken")
        || action == QLatin1String("GetOrder"))
        return {"/Orders/2013-09-01", "2013-09-01", kOrdersNs};
    if (action == QLatin1String("GetLowestOfferListingsForSKU"))
        return {"/Products/2011-10-01", "2011-10-01", kProductsNs};
    return {"/", "2009-01-01", kReportsNs};
}

// The orders and products actions name the seller "SellerId", those for reports and feeds
// "Merchant". For numbered lists only the first entry is required; indexed reads the others.
inline const QMap<QString, QStringList> &requiredParams()
{
    static const QMap<QString, QStringList> r{
        {QStringLiteral("ListOrders"), {QStringLiteral("SellerId"), QStringLiteral("MarketplaceId.Id.1")}},
        {QStringLiteral("ListOrdersByNextToken"), {QStringLiteral("SellerId"), QStringLiteral("NextToken")}},
        {QStringLiteral("GetOrder"), {QStringLiteral("SellerId"), QStringLiteral("AmazonOrderId.Id.1")}},
        {QStringLiteral("GetReportList"), {QStringLiteral("Merchant")}},
        {QStringLiteral("GetReport"), {QStringLiteral("Merchant"), QStringLiteral("ReportId")}},
        {QStringLiteral("RequestReport"), {QStringLiteral("Merchant"), QStringLiteral("ReportType")}},
        {QStringLiteral("SubmitFeed"), {QStringLiteral("Merchant"), QStringLiteral("FeedType")}},
        {QStringLiteral("GetFeedSubmissionResult"), {QStringLiteral("Merchant"), QStringLiteral("FeedSubmissionId")}},
        {QStringLiteral("GetLowestOfferListingsForSKU"),
         {QStringLiteral("SellerId"), QStringLiteral("MarketplaceId"), QStringLiteral("SellerSKUList.SellerSKU.1")}},
    };
    return r;
}

// The conversion to UTC comes first, which makes the fixed "+00:00" true: 12:00:00 at +02:00
// becomes 10:00:00+00:00. Milliseconds are dropped.
inline QString mwsDate(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

inline QDateTime parseDate(const QString &text)
{
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Text without a zone is parsed as local time. Changing the label keeps the clock reading, so
    // "2024-05-05T10:00:00" means 10:00 UTC on any machine; toUTC alone would move it by the
    // machine's offset.
    if (d.isValid() && d.timeSpec() == Qt::LocalTime)
        d.setTimeSpec(Qt::UTC);
    return d.toUTC();
}

inline void writeJson(QXmlStreamWriter &w, const QString &name, const QJsonValue &v)
{
    if (v.isObject()) {
        w.writeStartElement(name);
        const QJsonObject o = v.toObject();
        // QJsonObject iterates in key order, so the elements come out sorted by name and not as
        // the scenario file lists them.
        for (auto it = o.begin(); it != o.end(); ++it)
            writeJson(w, it.key(), it.value());
        w.writeEndElement();
    } else if (v.isArray()) {
        // An array has no element of its own but repeats the name: "Item" with ["a", "b"] gives
        // two Item elements, and an empty array writes nothing.
        for (const QJsonValue &item : v.toArray())
            writeJson(w, name, item);
    } else if (v.isBool()) {
        w.writeTextElement(name, v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (v.isDouble()) {
        // This form has six significant digits: 12.5 stays "12.5", but a longer number must be a
        // string in the JSON to keep its digits.
        w.writeTextElement(name, QString::number(v.toDouble()));
    } else {
        // Strings end here, and so does null, which becomes an empty element.
        w.writeTextElement(name, v.toString());
    }
}

// Values of name1, name2, ... as long as they follow each other.
inline QStringList indexed(const QMap<QString, QString> &p, const QString &prefix)
{
    QStringList out;
    for (int n = 1; p.contains(prefix + QString::number(n)); ++n)
        out << p.value(prefix + QString::number(n));
    return out;
}

// The amount is written as given, without rounding or a check, and the currency is fixed.
inline void money(QXmlStreamWriter &w, const QString &name, const QString &amount)
{
    w.writeStartElement(name);
    w.writeTextElement(QStringLiteral("CurrencyCode"), QStringLiteral("EUR"));
    w.writeTextElement(QStringLiteral("Amount"), amount);
    w.writeEndElement();
}

// xml must stay declared before w, because members are initialised in that order and w writes into
// xml.
struct Doc
{
    QByteArray xml;
    QXmlStreamWriter w{&xml};
    Doc(const QString &root, const QString &ns)
    {
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeStartElement(root);
        w.writeDefaultNamespace(ns);
    }
    MwsSandbox::Reply reply(const QString &requestId)
    {
        MwsSandbox::Reply r;
        r.body = finish(requestId);
        return r;
    }
    // Call it once, with every element opened after the root closed again; otherwise the metadata
    // would land inside the open element. The two end calls close ResponseMetadata and then the
    // root.
    QByteArray finish(const QString &requestId)
    {
        w.writeStartElement(QStringLiteral("ResponseMetadata"));
        w.writeTextElement(QStringLiteral("RequestId"), requestId);
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
        return xml;
    }
};
} // namespace SandboxXml
