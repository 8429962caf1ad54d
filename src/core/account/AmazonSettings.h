#pragma once
// The Amazon credentials row as the settings page reads, checks and stores it.

#include <QStringList>
#include <QVariantMap>

class TDM2;

// The first row of apiAmazonSettings as the settings page shows and edits it. The table has no key, so a
// change is written to the row by the values it was read with; a row changed meanwhile is not overwritten.
class AmazonSettings
{
public:
    // The columns the page binds, in its order.
    static const QStringList Columns;

    // What is wrong with a credential as typed, in German; empty when it has the form Amazon uses
    // (merchantID, marketplaceID: "A" and 9 to 15 capitals or digits; accessKeyID: 20 of them; none empty).
    static QString problem(const QString &column, const QString &value);

    struct Row
    {
        bool exists = false;
        QVariantMap values; // the page's columns as read (a new table: the defaults of a new row)
    };
    enum class StoreResult { Stored, Created, ChangedMeanwhile };

    explicit AmazonSettings(TDM2 &dm) : m_dm(dm) {}

    Row read();
    // Every column of the first row, as the MWS client loads its credentials: one statement that names each
    // column the table must have, so a table short of one fails here (throws). Empty without a row.
    QVariantMap firstRowComplete();
    // Writes edited values (column -> value; columns not named keep theirs). No row yet: creates it with
    // the defaults of a new row. Throws on database errors.
    StoreResult store(const Row &asRead, const QVariantMap &edited);

    // The check box: any non-zero value is ticked (the suite may store -1).
    static bool ticked(const QVariant &v) { return !v.isNull() && v.toLongLong() != 0; }

private:
    TDM2 &m_dm;
};
