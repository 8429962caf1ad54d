/*
 * Reads the JSON files of a scenario folder into a SandboxScenario, and later picks feed results
 * and file contents from it. load takes seller.json first, since nothing works without it, then
 * sandbox.json, because its date shift is applied to the orders and reports read after it.
 * Optional files that cannot be opened leave defaults or empty lists, while malformed JSON in any
 * of them ends the load with an exception. Report files are not read by load: file opens them at
 * each call.
 */
#include "SandboxScenario.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace {
// For an optional file that cannot be opened the result is an empty document. Its object() has no
// keys, so the lookups in load fall back to their defaults.
QJsonDocument readJson(const QString &path, bool required)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (required)
            throw std::runtime_error("cannot read " + path.toStdString());
        return {};
    }
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError)
        throw std::runtime_error(path.toStdString() + ": " + err.errorString().toStdString());
    return doc;
}

QDateTime parseMws(const QString &text)
{
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The first 19 characters hold date and time up to the second, as in "2024-05-05T10:20:30", so
    // a tail the ISO parser refuses does not cost the whole date.
    if (!d.isValid())
        d = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return d.toUTC();
}
} // namespace

namespace {
// Moves a date text by whole days, keeping its layout (Z, offset or none).
QString shifted(const QString &text, qint64 days)
{
    // Only the first 10 characters are replaced, the rest is kept as it stands: with days 3,
    // "2024-05-04T23:10:00Z" becomes "2024-05-07T23:10:00Z". Text that does not begin with a date
    // comes back unchanged.
    if (days == 0 || text.size() < 10)
        return text;
    const QDate d = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    return d.isValid() ? d.addDays(days).toString(QStringLiteral("yyyy-MM-dd")) + text.mid(10) : text;
}

// Works on its own copy and looks at the order's top-level keys only, such as PurchaseDate and
// LastUpdateDate. Dates in nested objects keep their value.
QJsonObject shiftedOrder(QJsonObject o, qint64 days)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.key().endsWith(QLatin1String("Date")) && it.value().isString())
            it.value() = shifted(it.value().toString(), days);
    return o;
}
} // namespace

SandboxScenario SandboxScenario::load(const QString &folder)
{
    SandboxScenario s;
    s.folder = QDir(folder).absolutePath();
    const QJsonObject seller = readJson(s.folder + QStringLiteral("/seller.json"), true).object();
    s.merchantId = seller.value(QStringLiteral("merchantId")).toString();
    s.marketplaceId = seller.value(QStringLiteral("marketplaceId")).toString();
    s.accessKeyId = seller.value(QStringLiteral("accessKeyId")).toString();
    s.secretAccessKey = seller.value(QStringLiteral("secretAccessKey")).toString();
    // Only keys that are present overwrite the defaults set in the struct; a key with an empty
    // text does overwrite.
    for (const auto &[key, into] : {std::pair{"lwaClientId", &s.lwaClientId}, std::pair{"lwaClientSecret", &s.lwaClientSecret},
                                    std::pair{"lwaRefreshToken", &s.lwaRefreshToken}})
        if (seller.contains(QLatin1String(key)))
            *into = seller.value(QLatin1String(key)).toString();
    if (s.merchantId.isEmpty() || s.accessKeyId.isEmpty() || s.secretAccessKey.isEmpty())
        throw std::runtime_error("seller.json needs merchantId, accessKeyId and secretAccessKey");

    const QJsonObject options = readJson(s.folder + QStringLiteral("/sandbox.json"), false).object();
    s.throttling = options.value(QStringLiteral("throttling")).toBool(false);
    // At least 1, so that a page of orders can never be empty by setting.
    s.ordersPageSize = qMax(1, options.value(QStringLiteral("ordersPageSize")).toInt(100));
    // A missing or malformed date is invalid and leaves shiftDays at 0. With "2024-05-05" and a
    // current UTC day of 2024-05-08 the shift is 3.
    const QDate base = QDate::fromString(options.value(QStringLiteral("shiftDatesToToday")).toString(), QStringLiteral("yyyy-MM-dd"));
    if (base.isValid())
        s.shiftDays = base.daysTo(QDateTime::currentDateTimeUtc().date());

    for (const QJsonValue &o : readJson(s.folder + QStringLiteral("/orders.json"), false).object().value(QStringLiteral("orders")).toArray())
        s.orders << shiftedOrder(o.toObject(), s.shiftDays);

    const QJsonObject reports = readJson(s.folder + QStringLiteral("/reports.json"), false).object();
    for (const QJsonValue &v : reports.value(QStringLiteral("reports")).toArray()) {
        const QJsonObject o = v.toObject();
        Report r;
        r.id = o.value(QStringLiteral("ReportId")).toString();
        r.type = o.value(QStringLiteral("ReportType")).toString();
        r.availableDate = shifted(o.value(QStringLiteral("AvailableDate")).toString(), s.shiftDays);
        r.acknowledged = o.value(QStringLiteral("Acknowledged")).toBool();
        r.file = o.value(QStringLiteral("file")).toString();
        // Parsed from the shifted text, so the time used for ordering agrees with the date that is
        // served.
        r.availableAt = parseMws(r.availableDate);
        s.reports << r;
    }
    const QJsonObject requestable = reports.value(QStringLiteral("requestable")).toObject();
    for (auto it = requestable.begin(); it != requestable.end(); ++it)
        s.requestable.insert(it.key(), it.value().toString());
    s.requestedReportDelaySeconds = reports.value(QStringLiteral("requestedReportDelaySeconds")).toInt(60);

    s.offers = readJson(s.folder + QStringLiteral("/offers.json"), false).object();
    s.feedResults = readJson(s.folder + QStringLiteral("/feeds.json"), false).object();
    return s;
}

// An index past the end takes the last entry: in a list of two, index 0 gives the first, 1 and 5
// the second. Without a list or a "default" the result is an empty object.
QJsonObject SandboxScenario::feedResult(const QString &feedType, int index) const
{
    const QJsonArray list = feedResults.value(QStringLiteral("byType")).toObject().value(feedType).toArray();
    if (list.isEmpty())
        return feedResults.value(QStringLiteral("default")).toObject();
    return list.at(qMin<qsizetype>(index, list.size() - 1)).toObject();
}

QByteArray SandboxScenario::file(const QString &relative) const
{
    // The test is on the text alone, so a name like "a..b.txt" is refused as well. A refused path,
    // an unreadable file and an empty file look the same to the caller.
    if (relative.isEmpty() || relative.contains(QStringLiteral("..")) || relative.startsWith(QLatin1Char('/')))
        return {};
    QFile f(folder + QLatin1Char('/') + relative);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray SandboxScenario::reportBody(const Report &r) const
{
    return file(r.file);
}
