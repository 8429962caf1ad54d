/*
 * Finds XML elements by name without regard to their namespace prefix and turns an order element
 * into a map of column values. Everything rests on the lookup of direct children: the path reader
 * repeats it step by step, and the column builder asks it for each element before it adds a key.
 * An absent element therefore gives no key, while an empty one can still give an empty text, and
 * callers can tell the two apart.
 */
#include "orders/OrderFields.h"

#include "formats/ReportConversions.h"

namespace OrderFields {

namespace {
QString nameOf(const QDomElement &e)
{
    // localName is empty when the document was parsed without namespace processing. The tag name
    // is used then, cut after its prefix: "ns2:Order" gives "Order".
    const QString local = e.localName();
    if (!local.isEmpty())
        return local;
    const QString t = e.tagName();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    return colon >= 0 ? t.mid(colon + 1) : t;
}

QVariant dateOf(const QDomElement &order, const QString &element)
{
    const QString t = child(order, element).text();
    try {
        return ReportConversions::date(t);
    } catch (const ReportConversions::ConversionError &) {
        // Thrown anew to put the element's name and text into the message; the caller would
        // otherwise not know which of the dates failed.
        throw ReportConversions::ConversionError(element.toStdString() + " '" + t.toStdString() + "' ist kein Datum");
    }
}
} // namespace

QDomElement child(const QDomNode &parent, const QString &name)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (nameOf(e) == name)
            return e;
    return {};
}

QList<QDomElement> children(const QDomNode &parent, const QString &name)
{
    QList<QDomElement> out;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (nameOf(e) == name)
            out << e;
    return out;
}

QString text(const QDomNode &parent, const QString &path)
{
    QDomNode n = parent;
    // The first match is followed at each step, with no return to a later sibling if the path ends
    // there. An empty part, as from a leading slash, matches no element and gives an empty text.
    for (const QString &part : path.split(QLatin1Char('/'))) {
        n = child(n, part);
        if (n.isNull())
            return {};
    }
    return n.toElement().text();
}

QVariantMap orderColumns(const QDomElement &order, Use use)
{
    // The map is local, so a date that throws discards the columns gathered before it as well.
    QVariantMap v;
    auto has = [&order](const char *e) { return !child(order, QLatin1String(e)).isNull(); };
    auto textOf = [&order](const char *e) { return child(order, QLatin1String(e)).text(); };
    auto date = [&](const char *e, const char *column) {
        if (has(e))
            v.insert(QLatin1String(column), dateOf(order, QLatin1String(e)));
    };
    auto plain = [&](const char *e, const char *column) {
        if (has(e))
            v.insert(QLatin1String(column), textOf(e));
    };
    auto flag = [&](const char *e, const char *column) {
        if (!has(e))
            return;
        // An unreadable flag adds no key, which keeps it apart from a readable false, stored as 0.
        if (const std::optional<bool> f = ReportConversions::flag(textOf(e)))
            v.insert(QLatin1String(column), *f ? 1 : 0);
    };
    if (use == Use::OrderList) {
        plain("FulfillmentChannel", "Fulfillment");
        plain("OrderStatus", "OrderStatus");
        date("LastUpdateDate", "LastUpdateDate");
        date("EarliestShipDate", "EarliestShipDate");
        date("LatestShipDate", "LatestShipDate");
        date("EarliestDeliveryDate", "EarliestDeliveryDate");
        date("LatestDeliveryDate", "LatestDeliveryDate");
        plain("ShipServiceLevel", "ShipServiceLevel");
        flag("IsPremiumOrder", "IsPremiumOrder");
        return v;
    }
    date("LatestShipDate", "LatestShipDate");
    plain("OrderStatus", "OrderStatus");
    date("EarliestShipDate", "EarliestShipDate");
    plain("FulfillmentChannel", "Fulfillment");
    // Stricter than the flag helper: any text but "true", in whatever case, is written as 0, even
    // an empty one. The helper would leave the column out.
    if (has("IsPrime"))
        v.insert(QStringLiteral("IsPrime"), textOf("IsPrime").toLower() == QLatin1String("true") ? 1 : 0);
    date("EarliestDeliveryDate", "EarliestDeliveryDate");
    date("LatestDeliveryDate", "LatestDeliveryDate");
    plain("ShipServiceLevel", "ShipServiceLevel");
    flag("IsPremiumOrder", "IsPremiumOrder");
    flag("IsBusinessOrder", "IsBusinessOrder");
    date("LastUpdateDate", "LastUpdateDate");
    return v;
}

} // namespace OrderFields
