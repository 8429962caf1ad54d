#pragma once
// The price and listings access to apiAmazonArtikel: its statements and typed calls.

#include "storage/SqlDialect.h"
#include "storage/TDM2.h"

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

class TDM2;

// Every read and write of apiAmazonArtikel goes through here. Rows are found by the exact SKU (letter case,
// trailing blanks, "_" and "%" count), also where the server's collation would fold them.
class ArticleTable
{
public:
    explicit ArticleTable(TDM2 &dm) : m_dm(dm) {}

    // Every statement of the gateway (SQL Server and SQLite), for the checks of their grammar.
    static QList<SqlPair> sqlCatalogue();
    // The statements after a full listings report, SQL Server and SQLite forms side by side.
    static const std::vector<SqlPair> &alignmentStatements();

    // ---- lowest offers ----
    // The next SKUs to price (never priced first, at most 20, none empty).
    QStringList lowestPriceBatch();
    // The same, only SKUs not asked for StaleAfterHours (the catch-up between the steps).
    QStringList stalePriceBatch();
    static constexpr int StaleAfterHours = 12;
    // The prices and the server's time.
    void storeLowestPrice(const QString &sku, double listing, double landed, double shipping);
    // Only the time: a result that could not be read leaves the prices and moves the rotation on.
    void stampAsked(const QString &sku);

    // ---- listings reports ----
    struct FullText
    {
        const char *column;
        int field; // of a full-report line
    };
    // The text columns a full-report line sets, in the order writeFullLine takes them.
    static const std::vector<FullText> &fullTexts();

    int skuWidth() const; // 0 when unknown
    bool skuFits(const QString &sku) const; // as the server counts (characters, or bytes of a VARCHAR's code page)
    bool known(const QString &sku);
    void setQuantity(const QString &sku, int quantity, const QVariant &now);
    void setQuantityAndPrice(const QString &sku, int quantity, const QVariant &price, const QVariant &now);
    // A new row with its values (a price listings line of a new SKU).
    void addListing(const QVariantMap &values);
    // The text of fullTexts()[index] as it fits its column (cut and counted; see TDM2::fitValue); the widths are
    // looked up once, not per line.
    QVariant fitFullText(std::size_t index, const QString &value);
    // quantity, current_price, imported_date, the texts of fullTexts(), created_date when withDate: an UPDATE
    // of the known SKU or an INSERT of a new one with the defaults of a new row.
    void writeFullLine(const QString &sku, bool update, bool withDate, QVariantList values);
    // The default and alignment statements after a full report.
    void align();

private:
    QStringList skusOf(const SqlPair &statement);
    std::vector<TDM2::FittedColumn> m_fullColumns;
    int m_fullColumnsGeneration = -1;
    bool server() const;
    void run(const QString &sql, const QVariantList &values);
    QString skuAs(const QString &mark) const; // the bound SKU as the column's own type

    TDM2 &m_dm;
    QString m_fullFor; // the SKU form the full-line statements were built for
    bool m_fullServer = false;
    QString m_full[2][2];
};
