#include "account/AmazonSettings.h"

#include <QRegularExpression>

#include "storage/Query.h"
#include "storage/TDM2.h"
#include "storage/TableDefinitions.h"

#include <QSqlRecord>

#include <optional>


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
        row.values = TDM2::newRowDefaults(QStringLiteral("apiAmazonSettings"));
    }
    q.finish();
    return row;
}

QVariantMap AmazonSettings::firstRowComplete()
{
    QStringList columns;
    for (const auto &c : TableDefinitions::find(QStringLiteral("apiAmazonSettings"))->columns)
        columns << QString::fromLatin1(c.name);
    const QString list = columns.join(QStringLiteral(", "));
    const std::optional<QSqlRecord> r =
        Query(m_dm, {QStringLiteral("SELECT TOP 1 ") + list + QStringLiteral(" FROM apiAmazonSettings"),
                     QStringLiteral("SELECT ") + list + QStringLiteral(" FROM apiAmazonSettings LIMIT 1")})
            .first();
    QVariantMap values;
    if (r)
        for (const QString &c : std::as_const(columns))
            values.insert(c, r->value(c));
    return values;
}

AmazonSettings::StoreResult AmazonSettings::store(const Row &asRead, const QVariantMap &edited)
{
    QVariantMap values;
    for (auto it = edited.begin(); it != edited.end(); ++it)
        if (Columns.contains(it.key()))
            values.insert(it.key(), it.value());
    if (!asRead.exists) {
        m_dm.appendRow(QStringLiteral("apiAmazonSettings"), values);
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
        if (old.isNull()) {
            conditions << c + QStringLiteral(" IS NULL");
            continue;
        }
        if (sqlite || c == QLatin1String("BestandsmeldungenAutomatischADA"))
            conditions << c + QStringLiteral(" = ?");
        else
            conditions << c + QStringLiteral(" COLLATE Latin1_General_BIN2 = ?");
        binds << m_dm.dialect().toDb(old);
    }
    SqlStatement &q = m_dm.prepared(QStringLiteral("UPDATE apiAmazonSettings SET ") + sets.join(QStringLiteral(", "))
                                    + QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")));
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
    return changed > 0 ? StoreResult::Stored : StoreResult::ChangedMeanwhile;
}

QString AmazonSettings::problem(const QString &column, const QString &value)
{
    if (value.trimmed().isEmpty())
        return QStringLiteral("Pflichtfeld: bitte eintragen");
    static const QRegularExpression id(QStringLiteral("^A[0-9A-Z]{9,15}$"));
    static const QRegularExpression key(QStringLiteral("^[0-9A-Z]{20}$"));
    if (column == QLatin1String("merchantID") && !id.match(value).hasMatch())
        return QStringLiteral("Form: A und 9 bis 15 Großbuchstaben oder Ziffern, ohne Leerzeichen (z. B. A2DEMOSELLER01)");
    if (column == QLatin1String("marketplaceID") && !id.match(value).hasMatch())
        return QStringLiteral("Form: A und 9 bis 15 Großbuchstaben oder Ziffern (Deutschland: A1PA6795UKMFR9)");
    if (column == QLatin1String("accessKeyID") && !key.match(value).hasMatch())
        return QStringLiteral("Form: 20 Großbuchstaben oder Ziffern (z. B. AKIAIOSFODNN7EXAMPLE)");
    if (column == QLatin1String("secretAccessKey") && value != value.trimmed())
        return QStringLiteral("Leerzeichen am Anfang oder Ende: bitte ohne eintragen");
    return {};
}
