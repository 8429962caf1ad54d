#include "SpApiModels.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

SpApiModels::SpApiModels(const QString &folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &f : files) {
        QFile file(folder + QLatin1Char('/') + f);
        if (file.open(QIODevice::ReadOnly))
            m_models.append(QJsonDocument::fromJson(file.readAll()).object());
    }
    for (const QJsonObject &model : std::as_const(m_models)) {
        const QJsonObject definitions = model.value(QStringLiteral("definitions")).toObject();
        const QJsonObject paths = model.value(QStringLiteral("paths")).toObject();
        for (auto p = paths.begin(); p != paths.end(); ++p) {
            const QJsonObject methods = p.value().toObject();
            for (auto m = methods.begin(); m != methods.end(); ++m) {
                const QJsonObject op = m.value().toObject();
                if (op.contains(QStringLiteral("operationId")))
                    m_operations.append({m.key().toUpper(), p.key(), op.value(QStringLiteral("operationId")).toString(), op, definitions});
            }
        }
    }
}

const SpApiModels::Operation *SpApiModels::find(const QString &method, const QString &path) const
{
    for (const Operation &o : m_operations) {
        if (o.method != method)
            continue;
        QString pattern = QRegularExpression::escape(o.pathTemplate);
        pattern.replace(QRegularExpression(QStringLiteral("\\\\\\{[A-Za-z]+\\\\\\}")), QStringLiteral("[^/]+"));
        if (QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(path).hasMatch())
            return &o;
    }
    return nullptr;
}

QString SpApiModels::operationOf(const QString &method, const QString &path) const
{
    const Operation *o = find(method, path);
    return o ? o->operationId : QString();
}

QString SpApiModels::checkValue(const QJsonObject &schemaIn, const QJsonValue &value, const QJsonObject &definitions,
                                const QString &at) const
{
    QJsonObject schema = schemaIn;
    const auto resolve = [&definitions](QJsonObject s) {
        for (int depth = 0; s.contains(QStringLiteral("$ref")) && depth < 20; ++depth)
            s = definitions.value(s.value(QStringLiteral("$ref")).toString().section(QLatin1Char('/'), -1)).toObject();
        return s;
    };
    schema = resolve(schema);
    if (schema.contains(QStringLiteral("allOf"))) {
        // one object of all parts: their properties and required names together
        QJsonObject properties;
        QJsonArray required;
        for (const QJsonValue &part : schema.value(QStringLiteral("allOf")).toArray()) {
            const QJsonObject p = resolve(part.toObject());
            const QJsonObject props = p.value(QStringLiteral("properties")).toObject();
            for (auto it = props.begin(); it != props.end(); ++it)
                properties.insert(it.key(), it.value());
            for (const QJsonValue &r : p.value(QStringLiteral("required")).toArray())
                required.append(r);
        }
        schema = QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                             {QStringLiteral("properties"), properties},
                             {QStringLiteral("required"), required}};
    }
    const QString type = schema.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("object") || (type.isEmpty() && schema.contains(QStringLiteral("properties")))) {
        if (!value.isObject())
            return at + QStringLiteral(" is no object");
        const QJsonObject o = value.toObject();
        for (const QJsonValue &r : schema.value(QStringLiteral("required")).toArray())
            if (!o.contains(r.toString()))
                return at + QStringLiteral(".") + r.toString() + QStringLiteral(" is required");
        const QJsonObject props = schema.value(QStringLiteral("properties")).toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!props.contains(it.key())) {
                if (!schema.contains(QStringLiteral("additionalProperties")))
                    return at + QStringLiteral(".") + it.key() + QStringLiteral(" is not in the schema");
                continue;
            }
            const QString inner = checkValue(props.value(it.key()).toObject(), it.value(), definitions, at + QLatin1Char('.') + it.key());
            if (!inner.isEmpty())
                return inner;
        }
        return {};
    }
    if (type == QLatin1String("array")) {
        if (!value.isArray())
            return at + QStringLiteral(" is no array");
        const QJsonArray a = value.toArray();
        if (schema.contains(QStringLiteral("minItems")) && a.size() < schema.value(QStringLiteral("minItems")).toInt())
            return at + QStringLiteral(" has too few items");
        if (schema.contains(QStringLiteral("maxItems")) && a.size() > schema.value(QStringLiteral("maxItems")).toInt())
            return at + QStringLiteral(" has too many items");
        for (int i = 0; i < a.size(); ++i) {
            const QString inner = checkValue(schema.value(QStringLiteral("items")).toObject(), a.at(i), definitions,
                                             at + QStringLiteral("[%1]").arg(i));
            if (!inner.isEmpty())
                return inner;
        }
        return {};
    }
    if (type == QLatin1String("string")) {
        if (!value.isString())
            return at + QStringLiteral(" is no string");
        const QJsonArray allowed = schema.value(QStringLiteral("enum")).toArray();
        if (!allowed.isEmpty() && !allowed.contains(value))
            return at + QStringLiteral(" is not one of its enum values");
        if (schema.value(QStringLiteral("format")).toString() == QLatin1String("date-time")
            && !QDateTime::fromString(value.toString(), Qt::ISODateWithMs).isValid())
            return at + QStringLiteral(" is no ISO 8601 date-time");
        return {};
    }
    if ((type == QLatin1String("integer") || type == QLatin1String("number")) && !value.isDouble())
        return at + QStringLiteral(" is no number");
    if (type == QLatin1String("boolean") && !value.isBool())
        return at + QStringLiteral(" is no boolean");
    return {};
}

QString SpApiModels::check(const QString &method, const QString &path, const QString &rawQuery, const QString &body) const
{
    const Operation *o = find(method, path);
    if (!o)
        return method + QLatin1Char(' ') + path + QStringLiteral(": no operation of the models");
    const QString name = o->operationId + QStringLiteral(": ");
    const QUrlQuery query(rawQuery);
    QStringList given;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        given << item.first;
    QJsonObject bodySchema;
    bool bodyRequired = false;
    for (const QJsonValue &pv : o->operation.value(QStringLiteral("parameters")).toArray()) {
        const QJsonObject p = pv.toObject();
        const QString in = p.value(QStringLiteral("in")).toString();
        const QString pname = p.value(QStringLiteral("name")).toString();
        if (in == QLatin1String("body")) {
            bodySchema = p.value(QStringLiteral("schema")).toObject();
            bodyRequired = p.value(QStringLiteral("required")).toBool();
            continue;
        }
        if (in != QLatin1String("query"))
            continue;
        if (!given.contains(pname)) {
            if (p.value(QStringLiteral("required")).toBool())
                return name + pname + QStringLiteral(" is required");
            continue;
        }
        given.removeAll(pname);
        const QString raw = query.queryItemValue(pname, QUrl::FullyDecoded);
        QJsonValue value;
        const QString type = p.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("array")) {
            QJsonArray items;
            for (const QString &part : raw.split(QLatin1Char(',')))
                items.append(part);
            value = items;
        } else if (type == QLatin1String("integer")) {
            bool ok = false;
            const int n = raw.toInt(&ok);
            if (!ok)
                return name + pname + QStringLiteral(" is no integer");
            if ((p.contains(QStringLiteral("minimum")) && n < p.value(QStringLiteral("minimum")).toInt())
                || (p.contains(QStringLiteral("maximum")) && n > p.value(QStringLiteral("maximum")).toInt()))
                return name + pname + QStringLiteral(" is out of range");
            value = n;
        } else {
            value = raw;
        }
        const QString inner = checkValue(p, value, o->definitions, pname);
        if (!inner.isEmpty())
            return name + inner;
    }
    if (!given.isEmpty())
        return name + QStringLiteral("unknown query parameter ") + given.join(QStringLiteral(", "));
    if (bodySchema.isEmpty())
        return body.isEmpty() ? QString() : name + QStringLiteral("a body the operation does not take");
    if (body.isEmpty())
        return bodyRequired ? name + QStringLiteral("the body is required") : QString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return name + QStringLiteral("the body is no JSON");
    const QString inner = checkValue(bodySchema, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), o->definitions,
                                     QStringLiteral("body"));
    return inner.isEmpty() ? QString() : name + inner;
}
