/*
 * Hands a list of HTTP requests as one JSON document to a Python script and returns its verdicts,
 * one string per request. The script is started anew for each call and fed through its standard
 * input; a failed start, a time-out, a bad exit code or a wrong number of answers ends in a
 * std::runtime_error.
 */
#include "SpApiModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <stdexcept>

QStringList SpApiModels::check(const QList<Request> &requests) const
{
    QJsonArray list;
    for (const Request &r : requests) {
        QJsonObject o{{QStringLiteral("method"), r.method}, {QStringLiteral("path"), r.path}, {QStringLiteral("query"), r.query},
                      {QStringLiteral("body"), r.body}};
        if (!r.response.isEmpty()) {
            o.insert(QStringLiteral("status"), r.status);
            o.insert(QStringLiteral("response"), r.response);
        }
        list.append(o);
    }
    QProcess oracle;
    oracle.start(QStringLiteral("python3"), {QStringLiteral(NERIO_SPAPI_ORACLE)});
    if (!oracle.waitForStarted(10000))
        throw std::runtime_error("python3 does not start");
    oracle.write(QJsonDocument(QJsonObject{{QStringLiteral("models"), m_folder}, {QStringLiteral("requests"), list}}).toJson());
    // Closing the channel signals end of input; a script that reads to the end would wait on
    // without it.
    oracle.closeWriteChannel();
    if (!oracle.waitForFinished(120000) || oracle.exitCode() != 0)
        throw std::runtime_error("the SP-API model oracle failed: " + oracle.readAllStandardError().toStdString());
    const QJsonArray answers = QJsonDocument::fromJson(oracle.readAllStandardOutput()).array();
    // Output that is no JSON array parses to an empty one and is caught here too, unless no
    // request was given.
    if (answers.size() != requests.size())
        throw std::runtime_error("the SP-API model oracle answered " + std::to_string(answers.size()) + " of "
                                 + std::to_string(requests.size()) + " requests");
    QStringList out;
    for (const QJsonValue &a : answers)
        out << a.toString();
    return out;
}
