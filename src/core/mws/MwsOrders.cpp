/*
 * Asks MWS for orders and writes their columns into rows that already exist, or hands the order
 * XML back to the caller. Order list pages and fetched batches are evaluated by a callback while
 * their request runs, whereas the refresh and the single order are read back from an encrypted
 * copy in the temp folder. List pages draw on one quota, while fetchOrders and refresh share
 * another. Two things outlast a call: the token of the next list page, and the time at which the
 * refresh last asked for an order.
 */
#include "mws/MwsOrders.h"

#include "files/SafeNames.h"
#include "files/TGF.h"
#include "formats/ReportConversions.h"
#include "orders/OrderFields.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"

#include <QFile>
#include <QTextStream>

MwsOrders::MwsOrders(const Clock &clock, LogBook &log, MwsClient &mws, TGF &tgf, const QString &tempFolder, Orders &orders)
    : m_clock(clock), m_log(log), m_mws(mws), m_tgf(tgf), m_temp(tempFolder), m_orders(orders)
{
}

MwsResult MwsOrders::getSingleOrder(const QString &orderId)
{
    MwsCall call;
    call.args = {{MwsArg::SingleOrderID, orderId}};
    return m_mws.execute(MwsOp::GetSingleOrder, call);
}

QDomElement MwsOrders::savedSingleOrder(const QString &orderId, QDomDocument &into)
{
    // The id becomes part of a file name, so it is checked before the path is built.
    SafeNames::require(orderId);
    if (!readAnswer(QStringLiteral("SingleOrder") + orderId + QStringLiteral(".xml"), into))
        return {};
    const QDomElement orders = OrderFields::child(OrderFields::child(into.documentElement(), QStringLiteral("GetOrderResult")),
                                                  QStringLiteral("Orders"));
    // The first order is taken without comparing its id. The element belongs to the caller's
    // document, so that document must stay unchanged while the element is in use.
    return orders.firstChildElement();
}

bool MwsOrders::readAnswer(const QString &fileName, QDomDocument &into)
{
    // The plain answer exists only while it is read: the encrypted copy stays.
    const QString plain = m_temp + fileName;
    m_tgf.dateientschluesseln(plain);
    QFile f(plain);
    QByteArray xml;
    // A file that cannot be opened leaves the XML empty, and parsing that gives false.
    if (f.open(QIODevice::ReadOnly))
        xml = f.readAll();
    f.close();
    // Removed before the XML is checked and parsed, so leaving early at either step leaves no
    // plain copy behind.
    QFile::remove(plain);
    into.clear();
    MwsClient::requireShallowXml(xml);
    return into.setContent(xml);
}

// An empty map tells the callers to write nothing for this order, so a conversion error costs one
// order and not the whole page. The number is an OrderFields::Use.
QVariantMap MwsOrders::orderColumns(const QDomElement &order, const QString &orderId, int use)
{
    try {
        return OrderFields::orderColumns(order, OrderFields::Use(use));
    } catch (const ReportConversions::ConversionError &e) {
        // Its rows stay as they are; the other orders are written.
        m_log.writelogentry(QStringLiteral("Order ") + orderId + QStringLiteral(" nicht aktualisiert: ")
                            + QString::fromUtf8(e.what()));
        return {};
    }
}

// Running out of quota is no failure. With 6 requests available and 8 pages, the seventh take is
// refused, the token of page 7 stays in m_nextToken and the result is true; the next call starts
// with that page.
bool MwsOrders::orderList()
{
    // A page chain left by the quota goes on first; once it ends, the next turn lists anew.
    bool ok = true;
    do {
        if (!m_listQuota.take(m_clock.utcNow())) {
            // Logged once per wait: the flag falls again only when a request gets through the
            // quota.
            if (!m_listWaitLogged)
                m_log.writelogentry(QStringLiteral("ListOrders-Kontingent aufgebraucht: die Orderliste geht beim nächsten Mal weiter"));
            m_listWaitLogged = true;
            return ok;
        }
        m_listWaitLogged = false;
        const bool byToken = !m_nextToken.isEmpty();
        const QString token = m_nextToken;
        // The last page names no further token, so a token left standing here would keep the loop
        // asking for the same page.
        m_nextToken.clear(); // set again by the page's NextToken
        MwsCall call;
        call.evaluate = [this](QDomDocument &doc) { readOrderList(doc); };
        if (byToken)
            call.args = {{MwsArg::NextToken, token}};
        const MwsResult r = m_mws.execute(byToken ? MwsOp::ListOrdersByNextToken : MwsOp::ListOrders, call);
        ok = r.ok;
        // A throttled request empties the local quota too, so the following turns wait instead of
        // running into the same refusal.
        if (!ok) {
            if (r.status == 503 && r.body.contains("RequestThrottled"))
                m_listQuota.drain(m_clock.utcNow());
            // A page that failed for the moment is asked again; a token Amazon refuses starts the list anew.
            if (byToken && (r.status == 0 || r.status >= 500))
                m_nextToken = token;
            return false;
        }
    } while (!m_nextToken.isEmpty());
    return ok;
}

void MwsOrders::readOrderList(const QDomDocument &doc)
{
    // The result element is named after the operation, so a first page and a further page differ
    // here and are alike below it.
    QDomElement result = OrderFields::child(doc.documentElement(), QStringLiteral("ListOrdersResult"));
    if (result.isNull())
        result = OrderFields::child(doc.documentElement(), QStringLiteral("ListOrdersByNextTokenResult"));
    const QDomElement orders = OrderFields::child(result, QStringLiteral("Orders"));
    int count = 0;
    for (QDomElement order = orders.firstChildElement(); !order.isNull(); order = order.nextSiblingElement()) {
        ++count;
        const QString orderId = OrderFields::text(order, QStringLiteral("AmazonOrderId"));
        const QVariantMap values = orderColumns(order, orderId, int(OrderFields::Use::OrderList));
        // Every row of the order gets the same values; no row is ever created here.
        if (!orderId.isEmpty() && !values.isEmpty())
            m_orders.items().updateOrder(orderId, values);
    }
    // The count covers every listed order, including those whose columns could not be read.
    m_log.writelogentry(QString::number(count) + QStringLiteral(" Orders aktualisiert"));
    const QDomElement next = OrderFields::child(result, QStringLiteral("NextToken"));
    if (!next.isNull()) {
        m_log.writelogentry(QStringLiteral("NextToken gefunden: ") + next.text());
        m_nextToken = next.text().trimmed();
    }
}

bool MwsOrders::takeGetOrder()
{
    return m_getOrderQuota.take(m_clock.utcNow());
}

// Returns the orders as XML by id. The batches run in sequence, so "asked" is the length of the
// leading part of orderIds that was sent; ids after it were never asked and can be passed again.
// With 50 per request, 120 ids go out as 50, 50 and 20.
FetchedOrders MwsOrders::fetchOrders(const QStringList &orderIds)
{
    FetchedOrders out;
    for (qsizetype from = 0; from < orderIds.size(); from += Orders::OrdersPerRequest) {
        if (!takeGetOrder())
            break;
        const QStringList batch = orderIds.mid(from, Orders::OrdersPerRequest);
        MwsCall call;
        call.items = batch;
        call.evaluate = [&out, &batch](QDomDocument &doc) {
            const QDomElement orders = OrderFields::child(
                OrderFields::child(doc.documentElement(), QStringLiteral("GetOrderResult")), QStringLiteral("Orders"));
            for (QDomElement order = orders.firstChildElement(); !order.isNull(); order = order.nextSiblingElement()) {
                const QString id = OrderFields::text(order, QStringLiteral("AmazonOrderId"));
                // Only ids of this batch are accepted, so the caller never gets an order it did
                // not ask for.
                if (!batch.contains(id))
                    continue;
                QByteArray xml;
                QTextStream stream(&xml);
                order.save(stream, 0);
                stream.flush();
                out.orders.insert(id, xml);
            }
        };
        const MwsResult r = m_mws.execute(MwsOp::GetOrderBatch, call);
        // Counted before the result is looked at, so a failed batch counts as asked as well.
        out.asked += int(batch.size());
        if (!r.ok) {
            if (r.status == 503 && r.body.contains("RequestThrottled"))
                m_getOrderQuota.drain(m_clock.utcNow());
            // Another refusal, such as a 400, costs only its own batch and the loop goes on.
            if (r.status == 0 || r.status >= 500)
                break; // unreachable or throttled: the rest goes without for now
        }
    }
    return out;
}

bool MwsOrders::refresh()
{
    if (!m_mws.LoadAmazonSecrets())
        return false;
    const QStringList waiting = m_orders.items().ordersWithoutShipDate();
    if (waiting.isEmpty())
        return false; // nothing to ask for: the stamp stays, the check repeats next tick
    m_asked = false;
    // Orders asked in the last day without getting a LatestShipDate wait, so they cannot hold the places
    // of the others.
    const QDateTime now = m_clock.utcNow();
    // Dropping entries after 86400 seconds lets those orders be asked again and keeps the hash
    // from growing without end.
    for (auto it = m_refreshed.begin(); it != m_refreshed.end();)
        it = it->secsTo(now) >= 86400 ? m_refreshed.erase(it) : std::next(it);
    QStringList ids; // each order once: all its rows get the answer
    for (const QString &id : waiting)
        if (!m_refreshed.contains(id))
            ids << id;
    for (qsizetype from = 0; from < ids.size(); from += Orders::OrdersPerRequest) {
        if (!takeGetOrder())
            break;
        const QStringList batch = ids.mid(from, Orders::OrdersPerRequest);
        // Leaving here skips the stamping below, so the batch is asked again at the next refresh.
        if (!AmzGetLatest9Orders(batch))
            break;
        QDomDocument doc;
        if (!readAnswer(QStringLiteral("Latest9.xml"), doc))
            break;
        const QDomElement orders = OrderFields::child(
            OrderFields::child(doc.documentElement(), QStringLiteral("GetOrderResult")), QStringLiteral("Orders"));
        for (QDomElement order = orders.firstChildElement(); !order.isNull(); order = order.nextSiblingElement()) {
            const QString orderId = OrderFields::text(order, QStringLiteral("AmazonOrderId"));
            if (!batch.contains(orderId))
                continue;
            const QVariantMap values = orderColumns(order, orderId, int(OrderFields::Use::RecentOrders));
            // Nothing to write, yet the order is stamped below like the rest of its batch.
            if (values.isEmpty())
                continue;
            m_orders.items().updateOrder(orderId, values);
            if (values.contains(QStringLiteral("OrderStatus")))
                m_log.writelogentry(orderId + QLatin1Char('|')
                                    + values.value(QStringLiteral("OrderStatus")).toString());
        }
        // Written: an order of the batch still without LatestShipDate is not asked again for a day.
        for (const QString &id : batch)
            m_refreshed.insert(id, now);
    }
    // False when the quota gave no request or all waiting orders were asked within the last day.
    return m_asked;
}

// The whole batch is sent, whatever number the name holds. The answer is not evaluated here;
// refresh reads it from the saved copy.
bool MwsOrders::AmzGetLatest9Orders(const QStringList &orderIds)
{
    MwsCall call;
    call.items = orderIds;
    const bool ok = m_mws.execute(MwsOp::GetLatest9Orders, call).ok;
    m_asked = true; // whenever a request ends, answered or not
    return ok;
}
