#pragma once
// The helpers of the sandbox's SP-API mode, shared by its families (reports, orders, feeds, pricing).

#include "MwsSandbox.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <zlib.h>

namespace SpApiSandbox {
inline QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline MwsSandbox::Reply jsonReply(int status, const QJsonObject &body)
{
    MwsSandbox::Reply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = json(body);
    r.headers.append({"x-amzn-RequestId", QUuid::createUuid().toByteArray(QUuid::WithoutBraces)});
    return r;
}

inline MwsSandbox::Reply errors(int status, const char *code, const char *message)
{
    return jsonReply(status, {{"errors", QJsonArray{QJsonObject{{"code", QLatin1String(code)}, {"message", QLatin1String(message)}}}}});
}

// The response of one of Amazon's examples (tools/mws-sandbox/spapi): the shape every answer starts from.
inline QJsonObject spExample(const char *file)
{
    QFile f(QStringLiteral(":/spapi/") + QLatin1String(file));
    f.open(QIODevice::ReadOnly);
    const QJsonObject example = QJsonDocument::fromJson(f.readAll()).object();
    // the static sandbox's cases carry request and response; the models' plain examples are the response
    return example.contains(QStringLiteral("response")) ? example.value(QStringLiteral("response")).toObject() : example;
}

// A GZIP member (RFC 1952) around zlib's raw deflate.
inline QByteArray gzip(const QByteArray &data)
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

inline QString isoUtc(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The SP-API name of a report type as Amazon's report type pages give it.
inline QString spName(const QString &mwsType)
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
} // namespace SpApiSandbox
