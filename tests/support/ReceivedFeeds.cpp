#include "ReceivedFeeds.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

ReceivedFeeds ReceivedFeeds::read(const QString &receivedFolder)
{
    ReceivedFeeds r;
    static const QRegularExpression invoice(QStringLiteral("invoicenumber=([^;]*)"));
    static const QRegularExpression message(QStringLiteral("<OrderFulfillment>(.*?)</OrderFulfillment>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression itemCode(QStringLiteral("<AmazonOrderItemCode>([^<]*)</AmazonOrderItemCode>"));
    static const QRegularExpression tracking(QStringLiteral("<ShipperTrackingNumber>([^<]*)</ShipperTrackingNumber>"));
    QDirIterator feeds(receivedFolder + QStringLiteral("/feeds"), {QStringLiteral("*.json")});
    while (feeds.hasNext()) {
        const QString meta = feeds.next();
        QFile f(meta);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
        QFile body(QString(meta).replace(QStringLiteral(".json"), QStringLiteral(".body")));
        body.open(QIODevice::ReadOnly);
        const QByteArray bytes = body.readAll();
        const QString type = m.value(QStringLiteral("FeedType")).toString();
        if (type == QLatin1String("_UPLOAD_VAT_INVOICE_")) {
            const QString number = invoice.match(m.value(QStringLiteral("FeedOptions")).toString()).captured(1);
            r.uploads[number]++;
            r.uploadBodies[number].insert(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
        } else if (type == QLatin1String("_POST_ORDER_FULFILLMENT_DATA_")) {
            const QString text = QString::fromUtf8(bytes);
            for (auto it = message.globalMatch(text); it.hasNext();) {
                const QString msg = it.next().captured(1);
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
