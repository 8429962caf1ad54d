// Stock levels of the suite's articles to Amazon.
#include "feeds/Feeds.h"

#include "account/AmazonSettings.h"
#include "feeds/StockTable.h"
#include "shell/Clock.h"
#include "shell/LogBook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace {
// Amazon processes a listings feed within minutes; its result is asked for after this.
constexpr int kResultAfterMinutes = 5;
} // namespace

// One pass first settles the result of an earlier feed and then sends the levels that have
// changed. The two halves are independent: a result that cannot be fetched does not stop the
// sending.
void Feeds::Bestandsabgleich()
{
    if (!m_gateway || !m_gateway->sendsStockLevels())
        return;
    const QDateTime now = m_clock.now();
    // m_stockRunAt is invalid until the first run, so that one is not held back. It is set only
    // after the setting and the credentials have been checked, so a pass that ends at either does
    // not start the rest period.
    if (m_stockRunAt.isValid() && m_stockRunAt.secsTo(now) < StockRestMinutes * 60)
        return;
    const AmazonSettings::Row settings = AmazonSettings(m_dm).read();
    if (!AmazonSettings::ticked(settings.values.value(QStringLiteral("BestandsmeldungenAutomatischADA"))))
        return;
    if (!credentialsReady())
        return;
    m_stockRunAt = now;
    StockTable table(m_dm);

    // the result of a feed sent earlier: each SKU Amazon did not take is named once
    if (const QString feedId = table.feedAwaitingResult(now.addSecs(-kResultAfterMinutes * 60)); !feedId.isEmpty() && takeResult()) {
        // takeResult() stands last in the condition, so a request is counted only when a feed is
        // really waiting.
        QByteArray report;
        const FeedGateway::Answer a = m_gateway->result(feedId, [&report](const QByteArray &b) { report += b; });
        // A refused request is settled as well, otherwise the same feed would be asked for on
        // every pass. After any other failure nothing is stored and the feed stays waiting.
        if (a.ok || a.refused) {
            QMap<int, QString> problems;
            const QJsonObject o = QJsonDocument::fromJson(report).object();
            for (const QJsonValue &v : o.value(QStringLiteral("issues")).toArray()) {
                const QJsonObject issue = v.toObject();
                if (issue.value(QStringLiteral("severity")).toString() != QLatin1String("ERROR"))
                    continue;
                // The first error of a message wins. An issue without a messageId lands under 0,
                // which matches no SKU because storeSent numbers from 1.
                QString &text = problems[issue.value(QStringLiteral("messageId")).toInt()];
                if (text.isEmpty())
                    text = QStringLiteral("Fehler ") + issue.value(QStringLiteral("code")).toVariant().toString() + QStringLiteral(": ")
                           + issue.value(QStringLiteral("message")).toString();
            }
            // Empty when a proper report arrived, and the errors are then looked up per message;
            // otherwise this one text is stored for every SKU of the feed.
            const QString whole = a.ok && o.contains(QStringLiteral("summary")) ? QString() : QStringLiteral("ohne Verarbeitungsbericht");
            for (const auto &[messageId, sku] : table.messagesOf(feedId)) {
                const QString problem = whole.isEmpty() ? problems.value(messageId) : whole;
                if (!problem.isEmpty() && whole.isEmpty())
                    m_log.writelogentry(QStringLiteral("Bestand für SKU ") + LogBook::escaped(sku) + QStringLiteral(" nicht übernommen: ")
                                        + LogBook::escaped(problem));
                // Storing "OK" matters as much as storing an error: a row without a result would
                // keep the feed waiting. If only message 2 of 3 has an error, messages 1 and 3 get
                // "OK".
                table.storeResult(feedId, sku, problem.isEmpty() ? QStringLiteral("OK") : problem);
            }
            if (!whole.isEmpty())
                m_log.writelogentry(QStringLiteral("Bestandsfeed ") + feedId + QStringLiteral(" ohne Verarbeitungsbericht"));
        }
    }

    const QList<StockTable::Level> levels = table.changedLevels();
    if (levels.isEmpty() || !takeSubmit())
        return;
    // Keeps the order of levels, since storeSent derives the message numbers from the position in
    // that list.
    QList<QPair<QString, int>> pairs;
    for (const StockTable::Level &l : levels)
        pairs.append({l.sku, l.quantity});
    const FeedGateway::Answer a = m_gateway->submit(FeedGateway::Kind::Inventory, m_gateway->stockDocument(sellerId(), pairs));
    if (a.throttled)
        m_submitQuota.drain(m_clock.utcNow());
    if (!a.ok || a.id.isEmpty()) {
        // a level sent twice does no harm: the same levels go again at the next pass
        m_log.writelogentry(QStringLiteral("Bestandsfeed nicht gesendet: %1 Artikel warten").arg(levels.size()));
        return;
    }
    // Stored only after the feed was accepted, so levels of a failed submit still differ and are
    // picked up again.
    table.storeSent(levels, a.id, now);
    m_log.writelogentry(QStringLiteral("Bestandsfeed gesendet: %1 Artikel (FeedID %2)").arg(levels.size()).arg(a.id));
}
