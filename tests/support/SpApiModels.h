#pragma once
// Amazon's SP-API models (tests/fixtures/spapi/models) as the oracle of the requests the program sends.

#include <QJsonObject>
#include <QList>
#include <QString>

// The operations of every model file: a request is valid when one operation has its method and path, the
// query names only parameters that operation declares (each within its type, enum and item count), every
// required query parameter is there, and the JSON body matches the operation's body schema (required
// properties, types, enums, array items, $ref followed).
class SpApiModels
{
public:
    // Reads every *.json of the folder.
    explicit SpApiModels(const QString &folder);

    // Empty when valid; else what is wrong, naming the operation.
    QString check(const QString &method, const QString &path, const QString &rawQuery, const QString &body) const;
    // The operationId of a method and path; empty when no model has it.
    QString operationOf(const QString &method, const QString &path) const;

private:
    struct Operation
    {
        QString method, pathTemplate, operationId;
        QJsonObject operation;
        QJsonObject definitions; // of its model
    };
    const Operation *find(const QString &method, const QString &path) const;
    QString checkValue(const QJsonObject &schema, const QJsonValue &value, const QJsonObject &definitions, const QString &at) const;

    QList<QJsonObject> m_models;
    QList<Operation> m_operations;
};
