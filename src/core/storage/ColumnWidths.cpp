/*
 * Keeps each known text column's width and type under lower-cased table and column names, and
 * answers from that whether a value fits, how it is shortened and how it is compared. The
 * constructor fills the map from the table definitions, with a width but no data type; load() then
 * overwrites the entries the connected database reports. A column without a known type is measured
 * in UTF-16 units, and one that is not in the map has no limit. The overloads taking names look
 * the column up and hand it to the static ones taking a Column.
 */
#include "storage/ColumnWidths.h"

#include "storage/SqlConnection.h"
#include "storage/TableDefinitions.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// The tables the program writes.
const char *const kWritten[] = {"ImportAmazon", "apiAmazonArtikel", "apiAmazonReportList", "apiAmazonSettings",
                                "apiAmazonTempFBA"};

// Bytes a VARCHAR of that code page needs for value: UTF-8 exactly; a double-byte code page at most two a
// character; a single-byte one one for each UTF-16 unit (a pair turns into "??").
qint64 bytesIn(int codePage, QStringView value)
{
    if (codePage == 65001)
        return value.toUtf8().size();
    // An upper bound, not an exact count: "aé" gives 1 + 2 = 3, and a surrogate pair counts four
    // because both of its units are above 0x80.
    if (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950) {
        qint64 n = 0;
        for (QChar c : value)
            n += c.unicode() < 0x80 ? 1 : 2;
        return n;
    }
    // Code page 0, when the server named none, ends here too.
    return value.size();
}
} // namespace

ColumnWidths::ColumnWidths()
{
    for (const TableDefinitions::Table &t : TableDefinitions::stagingTables()) {
        // Columns of another type or without a size get no entry, so a later lookup reports width
        // 0, which means no limit.
        auto &cols = m_columns[QString::fromLatin1(t.name).toLower()];
        for (const TableDefinitions::Column &c : t.columns)
            if (c.type == TableDefinitions::Type::Text && c.size > 0)
                cols.insert(QString::fromLatin1(c.name).toLower(), Column{c.size, {}, {}, 0});
    }
}

// Entries are overwritten one by one and none is removed, so a column the database does not report
// keeps what it had, be it from the constructor or from an earlier load(). Only the SQL Server
// branch adds to m_problems.
void ColumnWidths::load(SqlConnection &db, bool sqlite)
{
    std::unique_ptr<SqlStatement> q = db.statement();
    m_problems.clear();
    if (!sqlite) {
        // One placeholder for each table name, so the IN list follows kWritten when that array
        // grows.
        QStringList marks;
        for (const char *t : kWritten) {
            Q_UNUSED(t);
            marks << QStringLiteral("?");
        }
        // The program's names resolve to the login's default schema first, then dbo: a same-named table in any
        // other schema (an archive) is not the program's.
        q->prepare(QStringLiteral("SELECT TABLE_NAME, COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH, DATA_TYPE, COLLATION_NAME, "
                                  "CAST(COLLATIONPROPERTY(COLLATION_NAME, 'CodePage') AS int) AS CodePage "
                                  "FROM INFORMATION_SCHEMA.COLUMNS WHERE CHARACTER_MAXIMUM_LENGTH IS NOT NULL "
                                  "AND TABLE_SCHEMA IN (SCHEMA_NAME(), N'dbo') AND TABLE_NAME IN (")
                   + marks.join(QStringLiteral(", "))
                   + QStringLiteral(") ORDER BY CASE WHEN TABLE_SCHEMA = SCHEMA_NAME() THEN 0 ELSE 1 END"));
        int i = 0;
        for (const char *t : kWritten)
            q->bind(i++, QString::fromLatin1(t));
        q->exec();
        // Rows of the default schema sort first, so the first row for a table and column pair wins
        // and later ones are skipped. The choice is made column by column.
        QHash<QString, QSet<QString>> seen;
        while (q->next()) {
            const QString table = q->value(0).toString().toLower();
            const QString name = q->value(1).toString().toLower();
            if (seen[table].contains(name))
                continue; // the default schema's column came first
            seen[table].insert(name);
            // A (MAX) column is stored with width 0, while an nvarchar(50) one keeps 50 together
            // with its type and collation.
            const int w = q->value(2).toInt(); // -1: (MAX)
            m_columns[table][name] = Column{w > 0 ? w : 0, q->value(3).toString().toLower(), q->value(4).toString(),
                                            q->value(5).toInt()};
        }
        const Column sku = column(QStringLiteral("apiAmazonArtikel"), QStringLiteral("sku"));
        if (asColumnType(QStringLiteral("apiAmazonArtikel"), QStringLiteral("sku"), QStringLiteral("?")).isEmpty())
            m_problems << QStringLiteral("Spalte apiAmazonArtikel.sku hat den Typ %1 (Sortierung %2): SKUs werden dort "
                                         "nicht exakt verglichen, Groß-/Kleinschreibung und Leerzeichen am Ende können "
                                         "zusammenfallen")
                              .arg(sku.dataType, sku.collation.isEmpty() ? QStringLiteral("keine") : sku.collation);
        return;
    }
    // Finds the size in declarations such as NVARCHAR(50) or CHAR ( 20 ). A type without a number
    // in brackets does not match and leaves the earlier width in place. The data type stays empty
    // on this path, so these columns are measured in UTF-16 units.
    static const QRegularExpression sized(QStringLiteral("CHAR\\s*\\(\\s*(\\d+)\\s*\\)"), QRegularExpression::CaseInsensitiveOption);
    for (const char *t : kWritten) {
        // the name is the program's own, never data
        q->prepare(QStringLiteral("SELECT name, type FROM pragma_table_info('") + QLatin1String(t) + QStringLiteral("')"));
        q->exec();
        while (q->next()) {
            const QRegularExpressionMatch m = sized.match(q->value(1).toString());
            if (m.hasMatch())
                m_columns[QString::fromLatin1(t).toLower()][q->value(0).toString().toLower()] =
                    Column{m.captured(1).toInt(), {}, {}, 0};
        }
    }
}

ColumnWidths::Column ColumnWidths::column(const QString &table, const QString &column) const
{
    // value() inserts nothing for an unknown name but returns a default Column: width 0 and no
    // type.
    return m_columns.value(table.toLower()).value(column.toLower());
}

int ColumnWidths::width(const QString &table, const QString &column) const
{
    return this->column(table, column).width;
}

bool ColumnWidths::fits(const QString &table, const QString &column, const QString &value) const
{
    return fits(this->column(table, column), value);
}

// The unit depends on the type. "Größe" is five UTF-16 units and fits nvarchar(5), but in UTF-8 it
// takes seven bytes and needs varchar(7).
bool ColumnWidths::fits(const Column &c, const QString &value)
{
    if (c.width <= 0)
        return true;
    return c.bytes() ? bytesIn(c.codePage, value) <= c.width : value.size() <= c.width;
}

QString ColumnWidths::cutToFit(const QString &table, const QString &column, const QString &value) const
{
    return cutToFit(this->column(table, column), value);
}

QString ColumnWidths::cutToFit(const Column &c, const QString &value)
{
    if (!c.bytes())
        return cut(value, c.width);
    // A UTF-16 unit takes at least one byte, so this first cut to c.width units drops nothing that
    // could have fitted. With varchar(4) in UTF-8, "äöüß!" becomes "äöüß", still eight bytes, and
    // is then shortened to "äö", which takes four.
    QString out = cut(value, c.width);
    while (!out.isEmpty() && bytesIn(c.codePage, out) > c.width)
        out = cut(out, int(out.size()) - 1);
    return out;
}

bool ColumnWidths::loses(const QString &table, const QString &column, const QString &value) const
{
    return loses(this->column(table, column), value);
}

bool ColumnWidths::loses(const Column &c, const QString &value)
{
    // Unicode and UTF-8 columns hold every character, and without a code page number there is
    // nothing to test against.
    if (!c.bytes() || c.codePage == 65001 || c.codePage <= 0)
        return false;
    // Plain ASCII is settled here, before any converter is created.
    bool ascii = true;
    for (QChar ch : value)
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return false;
    // The code page's own table decides (what goes there and back unchanged is kept).
    QStringEncoder encode(QByteArray("windows-" + QByteArray::number(c.codePage)).constData());
    QStringDecoder decode(QByteArray("windows-" + QByteArray::number(c.codePage)).constData());
    // Without a converter for this code page the loss cannot be determined, and the answer is
    // false.
    if (!encode.isValid() || !decode.isValid())
        return false;
    // With code page 1252 "€" comes back unchanged and is kept, while "Ω" comes back as something
    // else and counts as lost.
    const QByteArray bytes = encode(value);
    const QString back = decode(bytes);
    return back != value;
}

// There are three outcomes: the mark unchanged, when the column is nvarchar or its type is
// unknown; a CAST around the mark; or an empty string, when no exact form exists. Callers must
// test for the empty string before they build SQL from it.
QString ColumnWidths::asColumnType(const QString &table, const QString &column, const QString &mark) const
{
    const Column c = this->column(table, column);
    static const QRegularExpression name(QStringLiteral("^\\w+$")); // the server's own collation name, nothing else
    if (c.dataType.isEmpty() || c.dataType == QLatin1String("nvarchar"))
        return mark;
    // An nchar(10) column with the mark "?" gives CAST(? AS nchar(10)).
    if (c.dataType == QLatin1String("nchar") && c.width > 0)
        return QStringLiteral("CAST(%1 AS nchar(%2))").arg(mark).arg(c.width); // padded as the column pads
    // The collation becomes part of the SQL text and cannot be bound, so only a plain word is
    // accepted. Types other than varchar and char leave here with an empty result.
    if (!c.bytes() || !name.match(c.collation).hasMatch())
        return {};
    // Converted in the column's own code page; VARCHAR wide enough never to cut a value that would then match
    // another row, CHAR padded as the column pads.
    if (c.dataType == QLatin1String("varchar"))
        return QStringLiteral("CAST(%1 COLLATE %2 AS varchar(%3))")
            .arg(mark, c.collation, c.width > 0 ? QStringLiteral("8000") : QStringLiteral("max"));
    // Padding needs a length, so a char column without a known one has no exact form.
    if (c.width <= 0)
        return {};
    return QStringLiteral("CAST(%1 COLLATE %2 AS char(%3))").arg(mark, c.collation).arg(c.width);
}

// Both names are lower-cased before the lookup, so new entries must be written in lower case to be
// found. A table that is not listed has no key columns.
bool ColumnWidths::isKey(const QString &table, const QString &column)
{
    static const QHash<QString, QStringList> keys{
        {QStringLiteral("importamazon"),
         {QStringLiteral("orderid"), QStringLiteral("orderitemid"), QStringLiteral("referenzauftrag"),
          QStringLiteral("referenzlieferschein"), QStringLiteral("referenzrechnung"), QStringLiteral("rechnungfeedid")}},
        {QStringLiteral("apiamazonartikel"), {QStringLiteral("sku")}},
        {QStringLiteral("apiamazonreportlist"), {QStringLiteral("reportid"), QStringLiteral("reportrequestid")}},
        {QStringLiteral("apiamazontempfba"), {QStringLiteral("shipmentitemid"), QStringLiteral("orderitemid")}},
        {QStringLiteral("apiamazonsettings"),
         {QStringLiteral("merchantid"), QStringLiteral("marketplaceid"), QStringLiteral("accesskeyid"),
          QStringLiteral("secretaccesskey")}},
    };
    return keys.value(table.toLower()).contains(column.toLower());
}

QString ColumnWidths::cut(const QString &value, int width)
{
    if (width <= 0 || value.size() <= width)
        return value;
    // If the last unit kept is the first half of a surrogate pair, the cut moves one unit forward.
    // "ab" followed by a pair is four units; cut to three, it becomes "ab".
    const int n = value.at(width - 1).isHighSurrogate() ? width - 1 : width;
    return value.left(n);
}
