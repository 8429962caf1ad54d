#pragma once
// The declared widths of the text columns the program writes.

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

class SqlConnection;

// The widths of the sized text columns the program writes, as the database declares them: read once per
// configuration run (SQL Server: INFORMATION_SCHEMA.COLUMNS; the embedded file: its table definitions), the
// table definitions' widths where the database says nothing. A suite that widened a column keeps its wider texts.
class ColumnWidths
{
public:
    ColumnWidths();

    // Reads the declared widths; what cannot be read keeps its width. Throws only when the connection fails.
    void load(SqlConnection &db, bool sqlite);
    // Characters (UTF-16 units, as NVARCHAR counts them) the column holds; 0 for no limit.
    int width(const QString &table, const QString &column) const;
    // A column a row is found by: a value too long for it is refused, never cut.
    static bool isKey(const QString &table, const QString &column);
    // value cut to at most width UTF-16 units without splitting a character.
    static QString cut(const QString &value, int width);

private:
    QHash<QString, QHash<QString, int>> m_widths; // lower-case table -> lower-case column -> width
};
