#pragma once
// Reading MWS order XML into ImportAmazon's columns.

#include <QDomElement>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Reading MWS order XML: children by local name (answers redefine their namespace), texts, and the
// order-level columns of an Orders API <Order> element as the order list and the refresh write them.
namespace OrderFields {

// The first child element with that local name (or tag name), or a null element.
QDomElement child(const QDomNode &parent, const QString &name);
// The text of a path of children, e.g. "BillingData/Address/City"; a missing element reads as empty.
QString text(const QDomNode &parent, const QString &path);
// The child elements with that local name, in order.
QList<QDomElement> children(const QDomNode &parent, const QString &name);

enum class Use {
    OrderList,     // the order list import: no IsPrime, no IsBusinessOrder
    RecentOrders,  // the recent orders refresh
};

// The columns of ImportAmazon an <Order> element fills, for the given use: only elements that are present;
// a flag text other than true/false leaves its column out. A date that does not convert throws
// ReportConversions::ConversionError naming the element, so no half-converted order is written.
QVariantMap orderColumns(const QDomElement &order, Use use);

} // namespace OrderFields
