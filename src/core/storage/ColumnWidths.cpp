#include "storage/ColumnWidths.h"

#include "storage/SqlConnection.h"
#include "storage/TableDefinitions.h"

#include <QRegularExpression>

namespace {
// The tables the program writes.
const char *const kWritten[] = {"ImportAmazon", "apiAmazonArtikel", "apiAmazonReportList", "apiAmazonSettings",
                                "apiAmazonTempFBA"};
} // namespace

ColumnWidths::ColumnWidths()
{
    for (const TableDefinitions::Table &t : TableDefinitions::stagingTables()) {
        auto &cols = m_widths[QString::fromLatin1(t.name).toLower()];
        for (const TableDefinitions::Column &c : t.columns)
            if (c.type == TableDefinitions::Type::Text && c.size > 0)
                cols.insert(QString::fromLatin1(c.name).toLower(), c.size);
    }
}

void ColumnWidths::load(SqlConnection &db, bool sqlite)
{
    std::unique_ptr<SqlStatement> q = db.statement();
    if (!sqlite) {
        QStringList marks;
        for (const char *t : kWritten) {
            Q_UNUSED(t);
            marks << QStringLiteral("?");
        }
        q->prepare(QStringLiteral("SELECT TABLE_NAME, COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH FROM INFORMATION_SCHEMA.COLUMNS "
                                  "WHERE CHARACTER_MAXIMUM_LENGTH IS NOT NULL AND TABLE_NAME IN (")
                   + marks.join(QStringLiteral(", ")) + QLatin1Char(')'));
        int i = 0;
        for (const char *t : kWritten)
            q->bind(i++, QString::fromLatin1(t));
        q->exec();
        while (q->next()) {
            const int w = q->value(2).toInt(); // -1: (MAX)
            m_widths[q->value(0).toString().toLower()][q->value(1).toString().toLower()] = w > 0 ? w : 0;
        }
        return;
    }
    static const QRegularExpression sized(QStringLiteral("CHAR\\s*\\(\\s*(\\d+)\\s*\\)"), QRegularExpression::CaseInsensitiveOption);
    for (const char *t : kWritten) {
        // the name is the program's own, never data
        q->prepare(QStringLiteral("SELECT name, type FROM pragma_table_info('") + QLatin1String(t) + QStringLiteral("')"));
        q->exec();
        while (q->next()) {
            const QRegularExpressionMatch m = sized.match(q->value(1).toString());
            if (m.hasMatch())
                m_widths[QString::fromLatin1(t).toLower()][q->value(0).toString().toLower()] = m.captured(1).toInt();
        }
    }
}

int ColumnWidths::width(const QString &table, const QString &column) const
{
    return m_widths.value(table.toLower()).value(column.toLower(), 0);
}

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
    const int n = value.at(width - 1).isHighSurrogate() ? width - 1 : width;
    return value.left(n);
}
