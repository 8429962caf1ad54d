/*
 * Reads the one settings row of apiAmazonSettings and writes edits back only if nobody changed the
 * row in between. read() hands out the values with a flag telling whether a row exists, and
 * store() needs that same unedited row back as its basis for comparison. Both build their SQL from
 * Columns, so reading, filtering and comparing cover the same fields. Column names become part of
 * the SQL text, while values are bound.
 */
#include "mws/AmazonSettings.h"

#include "storage/TDM2.h"


#include <stdexcept>

const QStringList AmazonSettings::Columns{
    QStringLiteral("merchantID"),      QStringLiteral("marketplaceID"),      QStringLiteral("accessKeyID"),
    QStringLiteral("secretAccessKey"), QStringLiteral("ApplicationName"),    QStringLiteral("ApplicationVersion"),
    QStringLiteral("BestandsmeldungenAutomatischADA")};

AmazonSettings::Row AmazonSettings::read()
{
    const QString list = Columns.join(QStringLiteral(", "));
    SqlStatement &q = m_dm.prepared(SqlPair{QStringLiteral("SELECT TOP 1 ") + list + QStringLiteral(" FROM apiAmazonSettings"),
                                            QStringLiteral("SELECT ") + list + QStringLiteral(" FROM apiAmazonSettings LIMIT 1")});
    try {
        q.exec();
    } catch (const DbError &e) {
        throw e.withContext(QStringLiteral("apiAmazonSettings: "));
    }
    Row row;
    if (q.next()) {
        row.exists = true;
        for (const QString &c : Columns)
            row.values.insert(c, q.value(c));
    } else {
        // exists is set only in the branch above; store() later takes it to choose between
        // appending a row and updating one.
        row.values = TDM2::newRowDefaults(QStringLiteral("queryAmazonEinstellungen"));
    }
    q.finish();
    return row;
}

AmazonSettings::StoreResult AmazonSettings::store(const Row &asRead, const QVariantMap &edited)
{
    QVariantMap values;
    // Keys outside Columns are dropped here, because the names are joined into the statement
    // unbound.
    for (auto it = edited.begin(); it != edited.end(); ++it)
        if (Columns.contains(it.key()))
            values.insert(it.key(), it.value());
    if (!asRead.exists) {
        m_dm.appendRow(QStringLiteral("queryAmazonEinstellungen"), values);
        return StoreResult::Created;
    }
    if (values.isEmpty())
        return StoreResult::Stored;

    // SET the edited columns WHERE every page column still holds what was read (NULL-safe, exact text).
    const bool sqlite = m_dm.dialect().isSqlite();
    QStringList sets, conditions;
    QVariantList binds;
    for (auto it = values.begin(); it != values.end(); ++it) {
        sets << it.key() + QStringLiteral(" = ?");
        binds << m_dm.dialect().toDb(it.value());
    }
    for (const QString &c : Columns) {
        const QVariant old = asRead.values.value(c);
        // In SQL "column = NULL" is never true, so a null needs IS NULL. It has no question mark
        // and therefore adds nothing to binds.
        if (old.isNull()) {
            conditions << c + QStringLiteral(" IS NULL");
            continue;
        }
        // The binary collation makes SQL Server tell "a" from "A", which its usual collations may
        // treat as equal.
        if (sqlite || c == QLatin1String("BestandsmeldungenAutomatischADA"))
            conditions << c + QStringLiteral(" = ?");
        else
            conditions << c + QStringLiteral(" COLLATE Latin1_General_BIN2 = ?");
        binds << m_dm.dialect().toDb(old);
    }
    SqlStatement &q = m_dm.prepared(QStringLiteral("UPDATE apiAmazonSettings SET ") + sets.join(QStringLiteral(", "))
                                    + QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")));
    // binds holds the SET values first and the WHERE values after them, in the order of the
    // question marks. With two edited columns and one null among the seven read, that is 2 + 6 = 8
    // values.
    for (int i = 0; i < binds.size(); ++i)
        q.bind(i, binds.at(i));
    try {
        q.exec();
    } catch (const DbError &e) {
        q.finish();
        throw e.withContext(QStringLiteral("apiAmazonSettings: "));
    }
    const int changed = int(q.rowsAffected());
    q.finish();
    // No row hit means that a column differs from asRead or the row is gone; nothing was written
    // then.
    return changed > 0 ? StoreResult::Stored : StoreResult::ChangedMeanwhile;
}
