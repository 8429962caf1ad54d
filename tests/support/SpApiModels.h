#pragma once
// Amazon's SP-API models (tests/fixtures/spapi/models) as the oracle of the requests the program sends.

#include <QList>
#include <QString>
#include <QStringList>

// The requests checked against Amazon's Swagger models by spapi_oracle.py beside this file, with Debian's
// python3-jsonschema: code the program did not write judges what it sends. A request is valid when one operation
// has its method and path, the query names only declared parameters within their schemas, every required one
// is there, and the JSON body validates against the operation's body schema. An answer given with it must
// validate against the schema the operation declares for its status.
class SpApiModels
{
public:
    struct Request
    {
        QString method, path, query, body;
        // The answer, when it is to be checked too: its status and JSON body (empty: not checked).
        int status = 0;
        QString response;
    };
    // folder: the models (every *.json of it).
    explicit SpApiModels(const QString &folder) : m_folder(folder) {}

    // One entry per request: empty when valid, else what is wrong, naming the operation. Throws when the oracle
    // cannot run (python3-jsonschema missing): a check that did not run is no pass.
    QStringList check(const QList<Request> &requests) const;
    QString check(const QString &method, const QString &path, const QString &rawQuery, const QString &body) const
    {
        return check(QList<Request>{{method, path, rawQuery, body, 0, {}}}).value(0);
    }

private:
    QString m_folder;
};
