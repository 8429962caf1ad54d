/*
 * Keeps JSON objects by key in a database table, with a memory copy in front of it. A read fills
 * the copy, also with an empty object for a key that has no row, so the next read of that key
 * needs no query. A write drops the copy's entry first and puts it back after the statements
 * succeeded, so a failed write makes the next read ask the table again.
 */
#include "storage/KeptState.h"

#include "shell/Diagnostics.h"
#include "storage/Query.h"
#include "storage/SqlConnection.h"
#include "storage/TDM2.h"

#include <QJsonDocument>

#include <exception>

namespace {
const SqlPair kRead{QStringLiteral("SELECT Wert FROM apiAmazonZustand WHERE Schluessel=:PSchluessel"), {}};
const SqlPair kUpdate{QStringLiteral("UPDATE apiAmazonZustand SET Wert=:PWert, Geaendert=:PGeaendert WHERE Schluessel=:PSchluessel"), {}};
const SqlPair kInsert{QStringLiteral("INSERT INTO apiAmazonZustand (Schluessel, Wert, Geaendert) VALUES (:PSchluessel, :PWert, :PGeaendert)"),
                      {}};
} // namespace

QList<SqlPair> KeptState::sqlCatalogue()
{
    return {kRead, kUpdate, kInsert};
}

QJsonObject KeptState::value(const QString &key)
{
    if (const auto it = m_cache.constFind(key); it != m_cache.cend())
        return *it;
    QJsonObject v;
    try {
        if (const auto row = Query(m_dm, kRead).bind(QStringLiteral("PSchluessel"), key).first())
            v = QJsonDocument::fromJson(row->value(0).toString().toUtf8()).object();
    } catch (const std::exception &e) {
        // an older database without the table, or none open yet: as on the first start (not remembered)
        qCDebug(lcStorage).noquote() << "kept state not read:" << key << "-" << e.what();
        return {};
    }
    m_cache.insert(key, v);
    return v;
}

void KeptState::setValue(const QString &key, const QJsonObject &value)
{
    // A value equal to the copy in memory costs no statement, and Geaendert stays as it is.
    if (const auto it = m_cache.constFind(key); it != m_cache.cend() && *it == value)
        return;
    const QString text = QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
    const QDateTime now = QDateTime::currentDateTime();
    const auto bound = [&](const SqlPair &sql) {
        return Query(m_dm, sql).bind(QStringLiteral("PSchluessel"), key).bind(QStringLiteral("PWert"), text).bind(QStringLiteral("PGeaendert"), now);
    };
    m_cache.remove(key); // unknown until the write succeeded
    // Zero updated rows mean the key has no row yet: its first write runs the UPDATE, gets 0 and
    // then inserts.
    if (bound(kUpdate).exec() == 0)
        bound(kInsert).exec();
    m_cache.insert(key, value);
}

void KeptState::setValueQuietly(const QString &key, const QJsonObject &value)
{
    try {
        setValue(key, value);
    } catch (const std::exception &e) {
        qCDebug(lcStorage).noquote() << "kept state not written:" << key << "-" << e.what();
    }
}
