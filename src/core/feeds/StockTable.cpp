/*
 * Finds the stock levels that have to be sent and keeps a row per SKU in apiAmazonBestand with the
 * level last sent, its feed, its message number and its result. changedLevels compares the suite's
 * stock with that row, and storeSent writes the accepted levels back, which takes them out of the
 * next comparison. feedAwaitingResult, messagesOf and storeResult then carry the result of a feed
 * back to its SKUs. A row whose Ergebnis is NULL is still waiting for its result.
 */
#include "feeds/StockTable.h"

#include "storage/EvaluationBatch.h"
#include "storage/Query.h"
#include "storage/TDM2.h"

#include <QSet>
#include <QSqlRecord>

namespace {
// the suite's stock as Amazon takes it: whole units, never below 0
#define NERIO_STOCK "CASE WHEN ar.Bestand < 0 THEN 0 ELSE CAST(ar.Bestand AS INT) END"
// The last sent level decides as soon as a row exists, even if a.quantity says otherwise. Stock 5
// with Menge 5 is left out whatever a.quantity holds; without a row, stock 5 is compared with
// a.quantity. The NULL tests are needed because "<>" against NULL is not true and would drop the
// row.
#define NERIO_CHANGED                                                                                                               \
    " FROM apiAmazonArtikel a INNER JOIN Artikel ar ON ar.Artikelnummer = a.Artikelnummer LEFT JOIN apiAmazonBestand s ON s.sku = a.sku" \
    " WHERE a.NerioShopAmazon = 1 AND (a.add_delete IS NULL OR a.add_delete <> 'd') AND ar.Bestand IS NOT NULL AND a.sku IS NOT NULL" \
    " AND ((s.sku IS NULL AND (a.quantity IS NULL OR a.quantity <> " NERIO_STOCK "))"                                               \
    " OR (s.sku IS NOT NULL AND (s.Menge IS NULL OR s.Menge <> " NERIO_STOCK ")))"

// The 2000 in both texts repeats SkusPerFeed and has to be changed together with it. Further
// changed SKUs follow in later passes, once the first ones are stored as sent and no longer
// differ.
const SqlPair kChanged{QStringLiteral("SELECT DISTINCT TOP 2000 a.sku, " NERIO_STOCK " AS Menge" NERIO_CHANGED " ORDER BY a.sku"),
                       QStringLiteral("SELECT DISTINCT a.sku, " NERIO_STOCK " AS Menge" NERIO_CHANGED " ORDER BY a.sku LIMIT 2000")};
#undef NERIO_CHANGED
#undef NERIO_STOCK
// Clearing Ergebnis makes the SKU wait again, now for the result of the new feed.
const SqlPair kUpdate{QStringLiteral("UPDATE apiAmazonBestand SET Menge=:PMenge, FeedID=:PFeedID, MessageID=:PMessageID, "
                                     "Gesendet=:PGesendet, Ergebnis=NULL WHERE sku=:PSku"),
                      {}};
const SqlPair kInsert{QStringLiteral("INSERT INTO apiAmazonBestand (sku, Menge, FeedID, MessageID, Gesendet) VALUES (:PSku, :PMenge, "
                                     ":PFeedID, :PMessageID, :PGesendet)"),
                      {}};
// The oldest waiting feed comes first, so results are worked off in the order of sending.
const SqlPair kAwaiting{QStringLiteral("SELECT TOP 1 FeedID FROM apiAmazonBestand WHERE Ergebnis IS NULL AND FeedID IS NOT NULL AND "
                                       "Gesendet < :PBis ORDER BY Gesendet"),
                        QStringLiteral("SELECT FeedID FROM apiAmazonBestand WHERE Ergebnis IS NULL AND FeedID IS NOT NULL AND "
                                       "Gesendet < :PBis ORDER BY Gesendet LIMIT 1")};
const SqlPair kMessages{QStringLiteral("SELECT MessageID, sku FROM apiAmazonBestand WHERE FeedID=:PFeedID ORDER BY MessageID"), {}};
// Matches the feed as well as the SKU: if the SKU has since gone out in a newer feed, a late
// result of the old one changes no row.
const SqlPair kResult{QStringLiteral("UPDATE apiAmazonBestand SET Ergebnis=:PErgebnis WHERE FeedID=:PFeedID AND sku=:PSku"), {}};
} // namespace

QList<SqlPair> StockTable::sqlCatalogue()
{
    return {kChanged, kUpdate, kInsert, kAwaiting, kMessages, kResult};
}

QList<StockTable::Level> StockTable::changedLevels()
{
    QList<Level> out;
    // DISTINCT does not cover this case: two articles with stock 5 and 8 under one SKU give two
    // different rows. The first row read is kept.
    QSet<QString> seen; // a SKU linked to two articles goes once
    for (const QSqlRecord &r : Query(m_dm, kChanged).rows()) {
        const QString sku = r.value(0).toString();
        if (sku.trimmed().isEmpty() || seen.contains(sku))
            continue;
        seen.insert(sku);
        out.append({sku, r.value(1).toInt()});
    }
    return out;
}

void StockTable::storeSent(const QList<Level> &levels, const QString &feedId, const QDateTime &at)
{
    // in batches as an evaluation writes: a round trip a row, a commit a batch (a level lost sends it again)
    EvaluationBatch batch(m_dm.nerio().sql(), m_dm.dialect().isSqlite());
    for (int i = 0; i < levels.size(); ++i) {
        batch.line();
        // Update and insert take the same five parameters, so one binding serves both. Message
        // numbers start at 1: levels[0] is message 1.
        const auto bound = [&](const SqlPair &sql) {
            return Query(m_dm, sql)
                .bind(QStringLiteral("PSku"), levels.at(i).sku)
                .bind(QStringLiteral("PMenge"), levels.at(i).quantity)
                .bind(QStringLiteral("PFeedID"), feedId)
                .bind(QStringLiteral("PMessageID"), i + 1)
                .bind(QStringLiteral("PGesendet"), at);
        };
        // No row changed means that the SKU has not been sent before, so its row is inserted.
        if (bound(kUpdate).exec() == 0)
            bound(kInsert).exec();
    }
    // Writes the rows left over since the last full batch.
    batch.commit();
}

QString StockTable::feedAwaitingResult(const QDateTime &before)
{
    const auto row = Query(m_dm, kAwaiting).bind(QStringLiteral("PBis"), before).first();
    return row ? row->value(0).toString() : QString();
}

QList<QPair<int, QString>> StockTable::messagesOf(const QString &feedId)
{
    QList<QPair<int, QString>> out;
    for (const QSqlRecord &r : Query(m_dm, kMessages).bind(QStringLiteral("PFeedID"), feedId).rows())
        out.append({r.value(0).toInt(), r.value(1).toString()});
    return out;
}

void StockTable::storeResult(const QString &feedId, const QString &sku, const QString &result)
{
    // The text is cut to 255 characters, so a long error message is stored shortened.
    Query(m_dm, kResult)
        .bind(QStringLiteral("PErgebnis"), result.left(255))
        .bind(QStringLiteral("PFeedID"), feedId)
        .bind(QStringLiteral("PSku"), sku)
        .exec();
}
