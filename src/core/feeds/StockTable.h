#pragma once
// The stock levels sent to Amazon (apiAmazonBestand) and the suite's levels that differ from them.

#include "storage/SqlDialect.h"

#include <QDateTime>
#include <QList>
#include <QString>

class TDM2;

class StockTable
{
public:
    explicit StockTable(TDM2 &dm) : m_dm(dm) {}

    // SKUs a feed carries at most: Amazon takes far more messages a feed, but a smaller feed is processed sooner
    // and a pass stays short.
    static constexpr int SkusPerFeed = 2000;

    struct Level
    {
        QString sku;
        int quantity = 0;
    };
    // Listed articles of the suite's Amazon shop whose stock (never below 0, whole units) differs from the
    // level last sent, or, never sent, from the quantity Amazon's listings report gave; at most SkusPerFeed,
    // by SKU, each SKU once.
    QList<Level> changedLevels();
    // The levels one accepted feed carried, message i+1 being levels[i]; the result is read later.
    void storeSent(const QList<Level> &levels, const QString &feedId, const QDateTime &at);
    // A sent feed whose result is not read yet and that was sent before `before`; empty when none.
    QString feedAwaitingResult(const QDateTime &before);
    // The SKU of each message of that feed.
    QList<QPair<int, QString>> messagesOf(const QString &feedId);
    void storeResult(const QString &feedId, const QString &sku, const QString &result);

    static QList<SqlPair> sqlCatalogue();

private:
    TDM2 &m_dm;
};
