/*
 * Reads back the feeds that the sandbox stored on disk and sums them up for the tests' assertions.
 * Each feed is a pair of files, a .json with its type and options and a .body with the content;
 * the type decides whether it counts as invoice upload, stock feed or shipping confirmation. Other
 * types are ignored. latestStock() then reduces the stock feeds to one quantity per SKU and relies
 * on the order that read() gave them.
 */
#include "ReceivedFeeds.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

ReceivedFeeds ReceivedFeeds::read(const QString &receivedFolder)
{
    ReceivedFeeds r;
    static const QRegularExpression invoice(QStringLiteral("invoicenumber=([^;]*)"));
    static const QRegularExpression message(QStringLiteral("<OrderFulfillment>(.*?)</OrderFulfillment>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression itemCode(QStringLiteral("<AmazonOrderItemCode>([^<]*)</AmazonOrderItemCode>"));
    static const QRegularExpression tracking(QStringLiteral("<ShipperTrackingNumber>([^<]*)</ShipperTrackingNumber>"));
    // by submission id, so the order of the listings feeds is the order they came in
    QStringList metas = QDir(receivedFolder + QStringLiteral("/feeds")).entryList({QStringLiteral("*.json")}, QDir::Files);
    // Compares the number before the first dot, because as text "10.json" would come before
    // "9.json".
    std::sort(metas.begin(), metas.end(), [](const QString &a, const QString &b) { return a.section(QLatin1Char('.'), 0, 0).toLongLong() < b.section(QLatin1Char('.'), 0, 0).toLongLong(); });
    for (const QString &name : std::as_const(metas)) {
        const QString meta = receivedFolder + QStringLiteral("/feeds/") + name;
        QFile f(meta);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
        QFile body(QString(meta).replace(QStringLiteral(".json"), QStringLiteral(".body")));
        body.open(QIODevice::ReadOnly);
        const QByteArray bytes = body.readAll();
        const QString type = m.value(QStringLiteral("FeedType")).toString();
        if (type == QLatin1String("_UPLOAD_VAT_INVOICE_")) {
            // Takes the text up to the next semicolon: "invoicenumber=R17;x=1" gives R17. Options
            // without an invoice number are counted under an empty key.
            const QString number = invoice.match(m.value(QStringLiteral("FeedOptions")).toString()).captured(1);
            r.uploads[number]++;
            // The same PDF sent twice gives two uploads but one entry here; two entries mean that
            // the content differed.
            r.uploadBodies[number].insert(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
        } else if (type == QLatin1String("JSON_LISTINGS_FEED")) {
            QStringList levels;
            // Reads the first value of the first patch in each message, giving "AB-1=7" for
            // example; a missing quantity reads as 0.
            for (const QJsonValue &v : QJsonDocument::fromJson(bytes).object().value(QStringLiteral("messages")).toArray())
                levels << v[QStringLiteral("sku")].toString() + QLatin1Char('=')
                              + QString::number(v[QStringLiteral("patches")][0][QStringLiteral("value")][0][QStringLiteral("quantity")].toInt());
            r.stockFeeds << levels;
        } else if (type == QLatin1String("_POST_ORDER_FULFILLMENT_DATA_")) {
            const QString text = QString::fromUtf8(bytes);
            for (auto it = message.globalMatch(text); it.hasNext();) {
                const QString msg = it.next().captured(1);
                // One tracking number stands for the whole message, so it is noted for each item
                // code in it; without one, an empty string goes into the set.
                const QString tn = tracking.match(msg).captured(1);
                for (auto items = itemCode.globalMatch(msg); items.hasNext();) {
                    const QString code = items.next().captured(1);
                    r.confirmations[code]++;
                    r.trackings[code].insert(tn);
                }
            }
        }
    }
    return r;
}

QMap<QString, int> ReceivedFeeds::latestStock() const
{
    // Later feeds overwrite earlier ones: "A=5" followed by "A=2" leaves 2. Entries are split at
    // the last equals sign, so "X=1=4" is SKU "X=1" with quantity 4.
    QMap<QString, int> out;
    for (const QStringList &feed : stockFeeds)
        for (const QString &level : feed)
            out[level.section(QLatin1Char('='), 0, -2)] = level.section(QLatin1Char('='), -1).toInt();
    return out;
}
