// The sandbox's SP-API mode: LWA tokens, the Reports API with pre-signed document URLs, usage plans as 429.
#include "MwsSandbox.h"

#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamReader>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <QDomDocument>
#include <QSet>

#include <optional>

#include <zlib.h>

namespace {
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

MwsSandbox::Reply jsonReply(int status, const QJsonObject &body)
{
    MwsSandbox::Reply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = json(body);
    r.headers.append({"x-amzn-RequestId", QUuid::createUuid().toByteArray(QUuid::WithoutBraces)});
    return r;
}

MwsSandbox::Reply errors(int status, const char *code, const char *message)
{
    return jsonReply(status, {{"errors", QJsonArray{QJsonObject{{"code", QLatin1String(code)}, {"message", QLatin1String(message)}}}}});
}

// The response of one of Amazon's examples (tools/mws-sandbox/spapi): the shape every answer starts from.
QJsonObject spExample(const char *file)
{
    QFile f(QStringLiteral(":/spapi/") + QLatin1String(file));
    f.open(QIODevice::ReadOnly);
    const QJsonObject example = QJsonDocument::fromJson(f.readAll()).object();
    // the static sandbox's cases carry request and response; the models' plain examples are the response
    return example.contains(QStringLiteral("response")) ? example.value(QStringLiteral("response")).toObject() : example;
}

// A GZIP member (RFC 1952) around zlib's raw deflate.
QByteArray gzip(const QByteArray &data)
{
    QByteArray out;
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    char buf[65536];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        rc = deflate(&z, Z_FINISH);
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
    } while (rc == Z_OK);
    deflateEnd(&z);
    return out;
}

QString isoUtc(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The SP-API name of a report type as Amazon's report type pages give it.
QString spName(const QString &mwsType)
{
    static const QMap<QString, QString> renamed{
        {QStringLiteral("_GET_AMAZON_FULFILLED_SHIPMENTS_DATA_"), QStringLiteral("GET_AMAZON_FULFILLED_SHIPMENTS_DATA_GENERAL")},
        {QStringLiteral("_GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_"), QStringLiteral("GET_FLAT_FILE_ALL_ORDERS_DATA_BY_ORDER_DATE_GENERAL")},
        {QStringLiteral("_GET_FLAT_FILE_ORDERS_DATA_"), QStringLiteral("GET_FLAT_FILE_ORDER_REPORT_DATA_SHIPPING")},
        {QStringLiteral("_GET_ORDERS_DATA_"), QStringLiteral("GET_ORDER_REPORT_DATA_SHIPPING")}};
    if (renamed.contains(mwsType))
        return renamed.value(mwsType);
    QString t = mwsType;
    while (t.startsWith(QLatin1Char('_')))
        t.remove(0, 1);
    while (t.endsWith(QLatin1Char('_')))
        t.chop(1);
    return t;
}
} // namespace

bool MwsSandbox::isSpApi(const Request &r)
{
    return r.path == "/auth/o2/token" || r.path.startsWith("/reports/2021-06-30/") || r.path.startsWith("/_documents/")
           || r.path.startsWith("/orders/2026-01-01/") || r.path.startsWith("/feeds/2021-06-30/") || r.path.startsWith("/_uploads/")
           || r.path == "/batches/products/pricing/v0/listingOffers" || r.path == "/tokens/2021-03-01/restrictedDataToken";
}

// The items of the scenario's orders: an order's own "Items", else the <Item>s of its XML order report.
QMap<QString, QJsonArray> MwsSandbox::scenarioItems() const
{
    QMap<QString, QJsonArray> items;
    QSet<QString> ownItems;
    for (const QJsonObject &o : m_scenario.orders)
        if (o.contains(QStringLiteral("Items"))) {
            items.insert(o.value(QStringLiteral("AmazonOrderId")).toString(), o.value(QStringLiteral("Items")).toArray());
            ownItems.insert(o.value(QStringLiteral("AmazonOrderId")).toString());
        }
    for (const SandboxScenario::Report &rep : m_scenario.reports) {
        if (rep.type != QLatin1String("_GET_ORDERS_DATA_"))
            continue;
        QDomDocument doc;
        if (!doc.setContent(m_scenario.file(rep.file)))
            continue;
        const QDomNodeList reports = doc.elementsByTagName(QStringLiteral("OrderReport"));
        for (int i = 0; i < reports.size(); ++i) {
            const QDomElement report = reports.at(i).toElement();
            const QString orderId = report.firstChildElement(QStringLiteral("AmazonOrderID")).text();
            if (ownItems.contains(orderId))
                continue;
            QJsonArray list = items.value(orderId);
            for (QDomElement item = report.firstChildElement(QStringLiteral("Item")); !item.isNull();
                 item = item.nextSiblingElement(QStringLiteral("Item"))) {
                QJsonObject it{{"OrderItemId", item.firstChildElement(QStringLiteral("AmazonOrderItemCode")).text()},
                               {"SellerSKU", item.firstChildElement(QStringLiteral("SKU")).text()},
                               {"Title", item.firstChildElement(QStringLiteral("Title")).text()},
                               {"QuantityOrdered", item.firstChildElement(QStringLiteral("Quantity")).text().toInt()}};
                const QDomElement price = item.firstChildElement(QStringLiteral("ItemPrice"));
                for (QDomElement c = price.firstChildElement(QStringLiteral("Component")); !c.isNull();
                     c = c.nextSiblingElement(QStringLiteral("Component"))) {
                    const QString type = c.firstChildElement(QStringLiteral("Type")).text();
                    if (type == QLatin1String("Principal") || type == QLatin1String("Shipping"))
                        it.insert(type == QLatin1String("Principal") ? QStringLiteral("ItemPrice") : QStringLiteral("ShippingPrice"),
                                  c.firstChildElement(QStringLiteral("Amount")).text());
                }
                bool known = false;
                for (const QJsonValue &k : list)
                    known = known || k.toObject().value(QStringLiteral("OrderItemId")) == it.value(QStringLiteral("OrderItemId"));
                if (!known)
                    list.append(it);
            }
            items.insert(orderId, list);
        }
    }
    return items;
}

// One scenario order as Orders API v2026-01-01 gives it, starting from Amazon's getOrder example.
QJsonObject MwsSandbox::spOrder(const QJsonObject &o, const QJsonArray &items) const
{
    const QJsonObject example = spExample("getOrder_2026-01-01.200.example.json").value(QStringLiteral("order")).toObject();
    QJsonObject order;
    for (const char *keep : {"orderId", "createdTime", "lastUpdatedTime", "programs", "salesChannel"})
        order.insert(QLatin1String(keep), example.value(QLatin1String(keep)));
    const auto s = [&o](const char *k) { return o.value(QLatin1String(k)).toString(); };
    const auto iso = [&s](const char *k) { return isoUtc(QDateTime::fromString(s(k), Qt::ISODate)); };
    order.insert(QStringLiteral("orderId"), s("AmazonOrderId"));
    order.insert(QStringLiteral("createdTime"), iso("PurchaseDate"));
    order.insert(QStringLiteral("lastUpdatedTime"), iso("LastUpdateDate"));
    QJsonArray programs;
    if (o.value(QStringLiteral("IsPrime")).toBool())
        programs.append(QStringLiteral("PRIME"));
    if (o.value(QStringLiteral("IsBusinessOrder")).toBool())
        programs.append(QStringLiteral("AMAZON_BUSINESS"));
    if (o.value(QStringLiteral("IsPremiumOrder")).toBool())
        programs.append(QStringLiteral("PREMIUM"));
    order.insert(QStringLiteral("programs"), programs);
    QJsonObject channel = example.value(QStringLiteral("salesChannel")).toObject();
    channel.insert(QStringLiteral("marketplaceId"), m_scenario.marketplaceId);
    channel.insert(QStringLiteral("marketplaceName"), QStringLiteral("Amazon.de"));
    order.insert(QStringLiteral("salesChannel"), channel);
    if (!m_noBuyerRole) {
        order.insert(QStringLiteral("buyer"), QJsonObject{{"buyerName", s("BuyerName")}, {"buyerEmail", s("BuyerEmail")}});
        const QJsonObject a = o.value(QStringLiteral("ShippingAddress")).toObject();
        QJsonObject address{{"name", a.value(QStringLiteral("Name"))},         {"addressLine1", a.value(QStringLiteral("AddressLine1"))},
                            {"city", a.value(QStringLiteral("City"))},         {"postalCode", a.value(QStringLiteral("PostalCode"))},
                            {"countryCode", a.value(QStringLiteral("CountryCode"))}};
        for (const char *k : {"AddressLine2", "StateOrRegion", "Phone"})
            if (!a.value(QLatin1String(k)).toString().isEmpty())
                address.insert(QLatin1String(k) == QLatin1String("AddressLine2") ? QStringLiteral("addressLine2")
                               : QLatin1String(k) == QLatin1String("Phone")      ? QStringLiteral("phone")
                                                                                : QStringLiteral("stateOrRegion"),
                               a.value(QLatin1String(k)));
        order.insert(QStringLiteral("recipient"), QJsonObject{{"deliveryAddress", address}});
    }
    const QJsonObject total = o.value(QStringLiteral("OrderTotal")).toObject();
    order.insert(QStringLiteral("proceeds"), QJsonObject{{"grandTotal", QJsonObject{{"amount", total.value(QStringLiteral("Amount")).toString(QStringLiteral("0.00"))},
                                                                                    {"currencyCode", total.value(QStringLiteral("CurrencyCode")).toString(QStringLiteral("EUR"))}}}});
    static const QMap<QString, QString> statuses{{QStringLiteral("Pending"), QStringLiteral("PENDING")},
                                                 {QStringLiteral("Unshipped"), QStringLiteral("UNSHIPPED")},
                                                 {QStringLiteral("PartiallyShipped"), QStringLiteral("PARTIALLY_SHIPPED")},
                                                 {QStringLiteral("Shipped"), QStringLiteral("SHIPPED")},
                                                 {QStringLiteral("Canceled"), QStringLiteral("CANCELLED")},
                                                 {QStringLiteral("Unfulfillable"), QStringLiteral("UNFULFILLABLE")}};
    QJsonObject fulfillment{{"fulfillmentStatus", statuses.value(s("OrderStatus"), QStringLiteral("PENDING"))},
                            {"fulfilledBy", s("FulfillmentChannel") == QLatin1String("AFN") ? QStringLiteral("AMAZON") : QStringLiteral("MERCHANT")},
                            {"fulfillmentServiceLevel", s("ShipmentServiceLevelCategory").isEmpty() ? QStringLiteral("Standard")
                                                                                                   : s("ShipmentServiceLevelCategory")}};
    if (!s("LatestShipDate").isEmpty())
        fulfillment.insert(QStringLiteral("shipByWindow"), QJsonObject{{"earliestDateTime", iso("EarliestShipDate")}, {"latestDateTime", iso("LatestShipDate")}});
    if (!s("LatestDeliveryDate").isEmpty())
        fulfillment.insert(QStringLiteral("deliverByWindow"),
                           QJsonObject{{"earliestDateTime", iso("EarliestDeliveryDate")}, {"latestDateTime", iso("LatestDeliveryDate")}});
    order.insert(QStringLiteral("fulfillment"), fulfillment);
    QJsonArray orderItems;
    for (const QJsonValue &iv : items) {
        const QJsonObject i = iv.toObject();
        const auto money = [](const QString &amount) { return QJsonObject{{"amount", amount}, {"currencyCode", "EUR"}}; };
        orderItems.append(QJsonObject{
            {"orderItemId", i.value(QStringLiteral("OrderItemId"))},
            {"quantityOrdered", i.value(QStringLiteral("QuantityOrdered")).toInt(1)},
            {"product", QJsonObject{{"sellerSku", i.value(QStringLiteral("SellerSKU"))}, {"title", i.value(QStringLiteral("Title"))}}},
            {"proceeds", QJsonObject{{"breakdowns", QJsonArray{QJsonObject{{"type", "ITEM"}, {"subtotal", money(i.value(QStringLiteral("ItemPrice")).toString(QStringLiteral("0.00")))}},
                                                            QJsonObject{{"type", "SHIPPING"}, {"subtotal", money(i.value(QStringLiteral("ShippingPrice")).toString(QStringLiteral("0.00")))}}}}}}});
    }
    order.insert(QStringLiteral("orderItems"), orderItems);
    return order;
}

MwsSandbox::Reply MwsSandbox::ordersApi(const Request &r, QString *operation)
{
    const QByteArray rest = r.path.mid(QByteArray("/orders/2026-01-01/").size());
    if (r.method == "GET" && rest == "orders")
        *operation = QStringLiteral("searchOrders");
    else if (r.method == "GET" && rest.startsWith("orders/") && !rest.mid(7).contains('/'))
        *operation = QStringLiteral("getOrder");
    else
        return errors(404, "NotFound", "Resource not found");
    if (const std::optional<Reply> refused = spAdmission(r, *operation))
        return *refused;
    const QUrlQuery q(QString::fromUtf8(r.rawQuery));
    const QMap<QString, QJsonArray> items = scenarioItems();
    if (*operation == QLatin1String("getOrder")) {
        const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.mid(7)));
        for (const QJsonObject &o : m_scenario.orders)
            if (o.value(QStringLiteral("AmazonOrderId")).toString() == id)
                return jsonReply(200, {{"order", spOrder(o, items.value(id))}});
        return errors(404, "NotFound", "Order not found");
    }
    // searchOrders: updated after lastUpdatedAfter, or the next page of a pagination token
    const int pageSize = m_scenario.ordersPageSize;
    int from = 0;
    QDateTime after;
    if (q.hasQueryItem(QStringLiteral("createdAfter")) == q.hasQueryItem(QStringLiteral("lastUpdatedAfter")))
        return errors(400, "InvalidInput", "Exactly one of createdAfter and lastUpdatedAfter is required");
    if (q.hasQueryItem(QStringLiteral("paginationToken"))) {
        const QStringList t = q.queryItemValue(QStringLiteral("paginationToken"), QUrl::FullyDecoded).split(QLatin1Char('|'));
        after = QDateTime::fromString(t.value(0), Qt::ISODate);
        from = t.value(1).toInt();
        if (!after.isValid() || from <= 0)
            return errors(400, "InvalidInput", "Invalid paginationToken");
    } else {
        after = QDateTime::fromString(q.queryItemValue(QStringLiteral("lastUpdatedAfter"), QUrl::FullyDecoded), Qt::ISODate);
        if (!after.isValid())
            return errors(400, "InvalidInput", "createdAfter or lastUpdatedAfter is required");
    }
    QList<QJsonObject> matching;
    for (const QJsonObject &o : m_scenario.orders)
        if (QDateTime::fromString(o.value(QStringLiteral("LastUpdateDate")).toString(), Qt::ISODate) > after)
            matching << o;
    QJsonObject answer{{"orders", QJsonArray{}}};
    QJsonArray page;
    for (int i = from; i < matching.size() && i < from + pageSize; ++i)
        page.append(spOrder(matching.at(i), items.value(matching.at(i).value(QStringLiteral("AmazonOrderId")).toString())));
    answer.insert(QStringLiteral("orders"), page);
    if (from + pageSize < matching.size())
        answer.insert(QStringLiteral("pagination"),
                      QJsonObject{{"nextToken", QString(after.toString(Qt::ISODate) + QLatin1Char('|') + QString::number(from + pageSize))}});
    return jsonReply(200, answer);
}

// The access token and the usage plan: nothing when the request may go on.
std::optional<MwsSandbox::Reply> MwsSandbox::spAdmission(const Request &r, const QString &operation)
{
    const QString token = QString::fromUtf8(r.headers.value("x-amz-access-token"));
    const auto known = m_accessTokens.constFind(token);
    const auto rdt = m_restrictedTokens.constFind(token);
    const bool forThisPath = rdt != m_restrictedTokens.cend() && rdt->first == QString::fromUtf8(r.path) && rdt->second > now();
    if (token.isEmpty() || ((known == m_accessTokens.cend() || *known <= now()) && !forThisPath))
        return errors(403, "Unauthorized", "Access to requested resource is denied.");
    if (m_faults.value(operation).count > 0) {
        Fault &f = m_faults[operation];
        --f.count;
        return errors(f.status, "InternalFailure", "Injected fault");
    }
    if (spThrottled(operation))
        return errors(429, "QuotaExceeded", "You exceeded your quota for the requested resource.");
    return std::nullopt;
}

MwsSandbox::Reply MwsSandbox::spApi(const Request &r)
{
    Reply reply;
    QString operation;
    if (r.path == "/auth/o2/token") {
        operation = QStringLiteral("LWA");
        reply = lwaToken(r);
    } else if (r.path.startsWith("/tokens/")) {
        operation = QStringLiteral("createRestrictedDataToken");
        reply = restrictedDataToken(r);
    } else if (r.path.startsWith("/batches/")) {
        operation = QStringLiteral("getListingOffersBatch");
        reply = listingOffersBatch(r);
    } else if (r.path.startsWith("/feeds/")) {
        reply = feedsApi(r, &operation);
    } else if (r.path.startsWith("/_uploads/")) {
        operation = QStringLiteral("upload");
        reply = upload(r);
    } else if (r.path.startsWith("/orders/")) {
        reply = ordersApi(r, &operation);
    } else if (r.path.startsWith("/_documents/")) {
        operation = QStringLiteral("document");
        reply = document(r);
    } else {
        reply = reportsApi(r, &operation);
    }
    // the MWS side's fault controls, by the operation's name
    if (m_truncate.value(operation) > 0) {
        --m_truncate[operation];
        reply.truncate = true;
    }
    reply.delayMs = m_delays.value(operation, m_delays.value(QStringLiteral("*"), 0));
    if (auto it = m_delayNext.find(operation); it != m_delayNext.end() && it->second > 0) {
        reply.delayMs = it->first;
        --it->second;
    }
    record(r, operation, reply, reply.status >= 400 ? QString::number(reply.status) : QString(), operation != QLatin1String("LWA"));
    return reply;
}

MwsSandbox::Reply MwsSandbox::lwaToken(const Request &r)
{
    const QUrlQuery form(QString::fromUtf8(r.body));
    const auto value = [&form](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    if (r.method != "POST" || value("grant_type") != QLatin1String("refresh_token"))
        return jsonReply(400, {{"error", "unsupported_grant_type"}, {"error_description", "The authorization grant type is not supported"}});
    if (value("client_id") != m_scenario.lwaClientId || value("client_secret") != m_scenario.lwaClientSecret)
        return jsonReply(401, {{"error", "invalid_client"}, {"error_description", "Client authentication failed"}});
    if (m_refreshRevoked || value("refresh_token") != m_scenario.lwaRefreshToken)
        return jsonReply(400, {{"error", "invalid_grant"}, {"error_description", "The request has an invalid grant parameter : refresh_token"}});
    const QString token = QStringLiteral("Atza|sandbox-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_accessTokens.insert(token, now().addSecs(3600));
    return jsonReply(200, {{"access_token", token}, {"refresh_token", m_scenario.lwaRefreshToken}, {"token_type", "bearer"}, {"expires_in", 3600}});
}

bool MwsSandbox::spThrottled(const QString &operation)
{
    // The models' usage plans: requests per second restored, bucket size.
    static const QMap<QString, Quota> plans{{QStringLiteral("createReport"), {15, 0.0167}},
                                            {QStringLiteral("getReports"), {10, 0.0222}},
                                            {QStringLiteral("getReport"), {15, 2}},
                                            {QStringLiteral("getReportDocument"), {15, 0.0167}},
                                            {QStringLiteral("searchOrders"), {20, 0.0056}},
                                            {QStringLiteral("getOrder"), {30, 0.5}},
                                            {QStringLiteral("createFeedDocument"), {15, 0.5}},
                                            {QStringLiteral("createFeed"), {15, 0.0083}},
                                            {QStringLiteral("getFeed"), {15, 2}},
                                            {QStringLiteral("getFeedDocument"), {10, 0.0222}},
                                            {QStringLiteral("getListingOffersBatch"), {1, 0.5}},
                                            {QStringLiteral("createRestrictedDataToken"), {10, 1}}};
    if (!m_throttling || !plans.contains(operation))
        return false;
    const Quota q = plans.value(operation);
    Bucket &b = m_buckets[QStringLiteral("sp:") + operation];
    const QDateTime t = now();
    if (b.tokens < 0)
        b.tokens = q.max;
    else if (b.at.isValid())
        b.tokens = qMin(q.max, b.tokens + b.at.msecsTo(t) / 1000.0 * q.restorePerSecond);
    b.at = t;
    if (b.tokens < 1)
        return true;
    b.tokens -= 1;
    return false;
}

MwsSandbox::Reply MwsSandbox::reportsApi(const Request &r, QString *operation)
{
    const QByteArray rest = r.path.mid(QByteArray("/reports/2021-06-30/").size());
    const QList<QByteArray> parts = rest.split('/');
    if (r.method == "POST" && rest == "reports")
        *operation = QStringLiteral("createReport");
    else if (r.method == "GET" && rest == "reports")
        *operation = QStringLiteral("getReports");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "reports")
        *operation = QStringLiteral("getReport");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "documents")
        *operation = QStringLiteral("getReportDocument");
    else
        return errors(404, "NotFound", "Resource not found");

    if (const std::optional<Reply> refused = spAdmission(r, *operation))
        return *refused;

    const QUrlQuery q(QString::fromUtf8(r.rawQuery));
    const auto reportJson = [this](const SandboxScenario::Report &rep) {
        QJsonObject o = spExample("getReport.200.sandbox-static-0.json");
        o.insert(QStringLiteral("reportId"), rep.id);
        o.insert(QStringLiteral("reportType"), spName(rep.type));
        o.insert(QStringLiteral("marketplaceIds"), QJsonArray{m_scenario.marketplaceId});
        o.insert(QStringLiteral("createdTime"), isoUtc(rep.availableAt.addSecs(-300)));
        o.insert(QStringLiteral("processingStatus"), QStringLiteral("DONE"));
        o.insert(QStringLiteral("processingStartTime"), isoUtc(rep.availableAt.addSecs(-240)));
        o.insert(QStringLiteral("processingEndTime"), isoUtc(rep.availableAt));
        o.insert(QStringLiteral("reportDocumentId"), QString(QStringLiteral("DOC-") + rep.id));
        return o;
    };
    if (*operation == QLatin1String("getReports")) {
        const QStringList types = q.queryItemValue(QStringLiteral("reportTypes"), QUrl::FullyDecoded).split(QLatin1Char(','));
        const int pageSize = q.hasQueryItem(QStringLiteral("pageSize")) ? q.queryItemValue(QStringLiteral("pageSize")).toInt() : 10;
        if (types.isEmpty() || types.first().isEmpty() || pageSize < 1 || pageSize > 100)
            return errors(400, "InvalidInput", "reportTypes and a pageSize of 1 to 100 are required");
        QJsonObject answer = spExample("getReports.200.sandbox-static-0.json");
        answer.remove(QStringLiteral("nextToken"));
        QJsonArray list;
        for (const SandboxScenario::Report &rep : visibleReports())
            if (types.contains(spName(rep.type)) && list.size() < pageSize)
                list.append(reportJson(rep));
        answer.insert(QStringLiteral("reports"), list);
        return jsonReply(200, answer);
    }
    if (*operation == QLatin1String("getReport")) {
        const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1)));
        for (const SandboxScenario::Report &rep : visibleReports())
            if (rep.id == id)
                return jsonReply(200, reportJson(rep));
        return errors(404, "NotFound", "Report not found");
    }
    if (*operation == QLatin1String("getReportDocument")) {
        const QString documentId = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1)));
        for (const SandboxScenario::Report &rep : visibleReports()) {
            if (QStringLiteral("DOC-") + rep.id != documentId)
                continue;
            // the shipping order report carries buyer data: only with a Restricted Data Token for this path
            if (spName(rep.type) == QLatin1String("GET_FLAT_FILE_ORDER_REPORT_DATA_SHIPPING")
                && !m_restrictedTokens.contains(QString::fromUtf8(r.headers.value("x-amz-access-token"))))
                return errors(403, "Unauthorized", "Access to requested resource is denied.");
            QJsonObject answer = spExample("getReportDocument.200.sandbox-static-0.json");
            answer.insert(QStringLiteral("reportDocumentId"), documentId);
            // Pre-signed as Amazon's are: valid five minutes, served by the sandbox itself.
            const QString host = QString::fromUtf8(r.headers.value("host"));
            const qint64 expires = now().addSecs(m_documents == QLatin1String("expired") ? -1 : 300).toSecsSinceEpoch();
            answer.insert(QStringLiteral("url"), QStringLiteral("https://%1/_documents/%2?expires=%3").arg(host, rep.id).arg(expires));
            if (m_documents == QLatin1String("gzip") || m_documents == QLatin1String("corrupt"))
                answer.insert(QStringLiteral("compressionAlgorithm"), QStringLiteral("GZIP"));
            return jsonReply(200, answer);
        }
        return errors(404, "NotFound", "Report document not found");
    }
    // createReport: the report of that type comes later as a DONE report
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    const QString type = body.value(QStringLiteral("reportType")).toString();
    if (type.isEmpty() || body.value(QStringLiteral("marketplaceIds")).toArray().isEmpty())
        return errors(400, "InvalidInput", "reportType and marketplaceIds are required");
    QString mwsType;
    for (auto it = m_scenario.requestable.cbegin(); it != m_scenario.requestable.cend(); ++it)
        if (spName(it.key()) == type)
            mwsType = it.key();
    QJsonObject answer = spExample("createReport.202.sandbox-static-0.json");
    const QString id = QStringLiteral("SP") + QString::number(QDateTime::currentMSecsSinceEpoch() % 100000000);
    answer.insert(QStringLiteral("reportId"), id);
    if (!mwsType.isEmpty()) {
        SandboxScenario::Report rep;
        rep.id = id;
        rep.type = mwsType;
        rep.file = m_scenario.requestable.value(mwsType);
        rep.availableAt = now().addSecs(m_scenario.requestedReportDelaySeconds);
        rep.availableDate = rep.availableAt.toString(Qt::ISODate);
        m_requested.append({rep, rep.availableAt});
    }
    return jsonReply(202, answer);
}

MwsSandbox::Reply MwsSandbox::document(const Request &r)
{
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path.mid(QByteArray("/_documents/").size())));
    const QUrlQuery q(QString::fromUtf8(r.rawQuery));
    const qint64 expires = q.queryItemValue(QStringLiteral("expires")).toLongLong();
    Reply reply;
    reply.contentType = "application/xml";
    if (expires <= 0 || now().toSecsSinceEpoch() > expires) {
        reply.status = 403;
        reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>";
        return reply;
    }
    if (id.startsWith(QLatin1String("FR")) && m_spFeedTypes.contains(id.mid(2))) {
        const Reply result = getFeedSubmissionResult({{QStringLiteral("FeedSubmissionId"), id.mid(2)}});
        reply.body = result.body;
        reply.contentType = result.contentType;
        return reply;
    }
    for (const SandboxScenario::Report &rep : visibleReports()) {
        if (rep.id != id)
            continue;
        QFile f(m_scenario.folder + QLatin1Char('/') + rep.file);
        if (!f.open(QIODevice::ReadOnly))
            break;
        const QByteArray plain = f.readAll();
        // EU flat files as Amazon sends them: windows-1252 under Java's name
        reply.contentType = plain.startsWith('<') ? "text/xml; charset=UTF-8" : "text/plain; charset=Cp1252";
        reply.body = m_documents == QLatin1String("gzip")      ? gzip(plain)
                     : m_documents == QLatin1String("corrupt") ? gzip(plain).left(20) + QByteArray(64, 'x')
                                                               : plain;
        return reply;
    }
    reply.status = 404;
    reply.body = "<Error><Code>NoSuchKey</Code></Error>";
    return reply;
}

MwsSandbox::Reply MwsSandbox::upload(const Request &r)
{
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(r.path.mid(QByteArray("/_uploads/").size())));
    const qint64 expires = QUrlQuery(QString::fromUtf8(r.rawQuery)).queryItemValue(QStringLiteral("expires")).toLongLong();
    Reply reply;
    reply.contentType = "application/xml";
    if (r.method != "PUT" || !m_feedDocuments.contains(id)) {
        reply.status = 404;
        reply.body = "<Error><Code>NoSuchUpload</Code></Error>";
        return reply;
    }
    if (expires <= 0 || now().toSecsSinceEpoch() > expires) {
        reply.status = 403;
        reply.body = "<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>";
        return reply;
    }
    m_feedDocuments[id].body = r.body;
    m_feedDocuments[id].uploaded = true;
    reply.body.clear();
    return reply;
}

MwsSandbox::Reply MwsSandbox::feedsApi(const Request &r, QString *operation)
{
    const QByteArray rest = r.path.mid(QByteArray("/feeds/2021-06-30/").size());
    const QList<QByteArray> parts = rest.split('/');
    if (r.method == "POST" && rest == "documents")
        *operation = QStringLiteral("createFeedDocument");
    else if (r.method == "POST" && rest == "feeds")
        *operation = QStringLiteral("createFeed");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "feeds")
        *operation = QStringLiteral("getFeed");
    else if (r.method == "GET" && parts.size() == 2 && parts.at(0) == "documents")
        *operation = QStringLiteral("getFeedDocument");
    else
        return errors(404, "NotFound", "Resource not found");
    if (const std::optional<Reply> refused = spAdmission(r, *operation))
        return *refused;
    const QString host = QString::fromUtf8(r.headers.value("host"));
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    if (*operation == QLatin1String("createFeedDocument")) {
        if (body.value(QStringLiteral("contentType")).toString().isEmpty())
            return errors(400, "InvalidInput", "contentType is required");
        const QString id = QStringLiteral("FD") + QString::number(m_nextId++);
        m_feedDocuments.insert(id, {body.value(QStringLiteral("contentType")).toString(), {}, false});
        return jsonReply(201, {{"feedDocumentId", id},
                               {"url", QStringLiteral("https://%1/_uploads/%2?expires=%3").arg(host, id).arg(now().addSecs(300).toSecsSinceEpoch())}});
    }
    if (*operation == QLatin1String("createFeed")) {
        const QString documentId = body.value(QStringLiteral("inputFeedDocumentId")).toString();
        const QString type = body.value(QStringLiteral("feedType")).toString();
        if (type.isEmpty() || body.value(QStringLiteral("marketplaceIds")).toArray().isEmpty() || !m_feedDocuments.value(documentId).uploaded)
            return errors(400, "InvalidInput", "feedType, marketplaceIds and an uploaded inputFeedDocumentId are required");
        // handed to the MWS side, so both gateways' feeds are checked, recorded and answered alike
        static const QMap<QString, QString> mwsTypes{{QStringLiteral("UPLOAD_VAT_INVOICE"), QStringLiteral("_UPLOAD_VAT_INVOICE_")},
                                                     {QStringLiteral("POST_ORDER_FULFILLMENT_DATA"), QStringLiteral("_POST_ORDER_FULFILLMENT_DATA_")}};
        QStringList options;
        const QJsonObject o = body.value(QStringLiteral("feedOptions")).toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            options << it.key() + QLatin1Char('=') + it.value().toString();
        Request inner = r;
        inner.body = m_feedDocuments.value(documentId).body;
        const QMap<QString, QString> p{{QStringLiteral("FeedType"), mwsTypes.value(type, type)},
                                       {QStringLiteral("FeedOptions"), options.join(QLatin1Char(';'))},
                                       {QStringLiteral("MarketplaceIdList.Id.1"), body.value(QStringLiteral("marketplaceIds")).toArray().first().toString()},
                                       {QStringLiteral("ContentMD5Value"),
                                        QString::fromLatin1(QCryptographicHash::hash(inner.body, QCryptographicHash::Md5).toBase64())}};
        const Reply submitted = submitFeed(p, inner);
        QXmlStreamReader x(submitted.body);
        QString feedId;
        while (!x.atEnd() && feedId.isEmpty())
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("FeedSubmissionId"))
                feedId = x.readElementText();
        if (submitted.status != 200 || feedId.isEmpty())
            return errors(400, "InvalidInput", "The feed was not accepted");
        m_spFeedTypes.insert(feedId, type);
        return jsonReply(202, {{"feedId", feedId}});
    }
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1)));
    if (*operation == QLatin1String("getFeed")) {
        if (!m_spFeedTypes.contains(id))
            return errors(404, "NotFound", "Feed not found");
        const Reply result = getFeedSubmissionResult({{QStringLiteral("FeedSubmissionId"), id}});
        QJsonObject feed{{"feedId", id},
                         {"feedType", m_spFeedTypes.value(id)},
                         {"marketplaceIds", QJsonArray{m_scenario.marketplaceId}},
                         {"createdTime", isoUtc(m_feedSubmitted.value(id))},
                         {"processingStatus", result.status == 200 ? "DONE" : "IN_PROGRESS"}};
        if (result.status == 200)
            feed.insert(QStringLiteral("resultFeedDocumentId"), QString(QStringLiteral("FR") + id));
        return jsonReply(200, feed);
    }
    // getFeedDocument: the processing report, served as a document
    if (!id.startsWith(QLatin1String("FR")) || !m_spFeedTypes.contains(id.mid(2)))
        return errors(404, "NotFound", "Feed document not found");
    return jsonReply(200, {{"feedDocumentId", id},
                           {"url", QStringLiteral("https://%1/_documents/%2?expires=%3").arg(host, id).arg(now().addSecs(300).toSecsSinceEpoch())}});
}

MwsSandbox::Reply MwsSandbox::listingOffersBatch(const Request &r)
{
    if (r.method != "POST")
        return errors(404, "NotFound", "Resource not found");
    if (const std::optional<Reply> refused = spAdmission(r, QStringLiteral("getListingOffersBatch")))
        return *refused;
    const QJsonArray requests = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("requests")).toArray();
    if (requests.isEmpty() || requests.size() > 20)
        return errors(400, "InvalidInput", "1 to 20 requests are required");
    // every answer in the shape of Amazon's example, with the scenario's offers and the seller's own
    const QJsonObject shape = spExample("getListingOffersBatch.200.sandbox-static-0.json").value(QStringLiteral("responses")).toArray().first().toObject();
    QJsonArray responses;
    for (const QJsonValue &v : requests) {
        const QJsonObject req = v.toObject();
        const QString uri = req.value(QStringLiteral("uri")).toString();
        static const QRegularExpression path(QStringLiteral("^/products/pricing/v0/listings/([^/]+)/offers$"));
        const QRegularExpressionMatch m = path.match(uri);
        QJsonObject response = shape;
        if (!m.hasMatch()) {
            response.insert(QStringLiteral("status"), QJsonObject{{"statusCode", 400}, {"reasonPhrase", "Bad Request"}});
            response.insert(QStringLiteral("body"), QJsonObject{{"errors", QJsonArray{QJsonObject{{"code", "InvalidInput"}, {"message", "Invalid uri"}}}}});
            responses.append(response);
            continue;
        }
        const QString sku = QString::fromUtf8(QByteArray::fromPercentEncoding(m.captured(1).toUtf8()));
        QJsonObject payload = shape.value(QStringLiteral("body")).toObject().value(QStringLiteral("payload")).toObject();
        payload.insert(QStringLiteral("SKU"), sku);
        payload.insert(QStringLiteral("Identifier"), QJsonObject{{"MarketplaceId", m_scenario.marketplaceId}, {"ItemCondition", "New"}, {"SellerSKU", sku}});
        const auto money = [](double amount) { return QJsonObject{{"CurrencyCode", "EUR"}, {"Amount", amount}}; };
        QJsonArray offers{QJsonObject{{"MyOffer", true}, {"SubCondition", "new"}, {"SellerId", m_scenario.merchantId},
                                      {"ListingPrice", money(99.0)}, {"Shipping", money(0.0)}, {"IsFulfilledByAmazon", false}}};
        for (const QJsonValue &ov : m_scenario.offers.value(sku).toArray()) {
            const QJsonObject o = ov.toObject();
            offers.append(QJsonObject{{"MyOffer", false},
                                      {"SubCondition", o.value(QStringLiteral("subcondition")).toString(QStringLiteral("new"))},
                                      {"SellerId", "A1OTHERSELLER"},
                                      {"ListingPrice", money(o.value(QStringLiteral("listingPrice")).toString().toDouble())},
                                      {"Shipping", money(o.value(QStringLiteral("shipping")).toString().toDouble())},
                                      {"IsFulfilledByAmazon", o.value(QStringLiteral("fulfillmentChannel")).toString() == QLatin1String("Amazon")}});
        }
        payload.insert(QStringLiteral("Offers"), offers);
        response.insert(QStringLiteral("status"), QJsonObject{{"statusCode", 200}, {"reasonPhrase", "OK"}});
        response.insert(QStringLiteral("body"), QJsonObject{{"payload", payload}});
        response.insert(QStringLiteral("request"), QJsonObject{{"MarketplaceId", req.value(QStringLiteral("MarketplaceId"))}, {"SellerSKU", sku},
                                                               {"CustomerType", "Consumer"}, {"ItemCondition", "New"}});
        responses.append(response);
    }
    return jsonReply(200, {{"responses", responses}});
}

MwsSandbox::Reply MwsSandbox::restrictedDataToken(const Request &r)
{
    if (r.method != "POST")
        return errors(404, "NotFound", "Resource not found");
    if (const std::optional<Reply> refused = spAdmission(r, QStringLiteral("createRestrictedDataToken")))
        return *refused;
    const QJsonArray resources = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("restrictedResources")).toArray();
    if (resources.isEmpty())
        return errors(400, "InvalidInput", "restrictedResources is required");
    if (m_noBuyerRole)
        return errors(403, "Unauthorized", "Application does not have access to one or more requested data elements");
    // one resource a token here: what the program asks
    const QString path = resources.first().toObject().value(QStringLiteral("path")).toString();
    QJsonObject answer = spExample("createRestrictedDataToken.200.sandbox-static-0.json");
    const QString token = QStringLiteral("Atz.sprdt|sandbox-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    answer.insert(QStringLiteral("restrictedDataToken"), token);
    answer.insert(QStringLiteral("expiresIn"), 3600);
    m_restrictedTokens.insert(token, {path, now().addSecs(3600)});
    return jsonReply(200, answer);
}
