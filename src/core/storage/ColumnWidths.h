#pragma once
// The declared widths and types of the text columns the program writes.

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

class SqlConnection;

// The sized text columns the program writes, as the database declares them: read once per configuration run
// (SQL Server: INFORMATION_SCHEMA.COLUMNS of the schema the program's names resolve to; the embedded file: its
// table definitions), the table definitions' widths where the database says nothing. A suite that widened a
// column keeps its wider texts.
class ColumnWidths
{
public:
    struct Column
    {
        int width = 0;    // as declared: characters for NVARCHAR/NCHAR, bytes for VARCHAR/CHAR; 0 for no limit
        QString dataType; // lower case, e.g. "nvarchar"; empty when the database did not say
        QString collation;
        int codePage = 0; // of a VARCHAR/CHAR column's collation (65001: UTF-8)
        bool bytes() const { return dataType == QLatin1String("varchar") || dataType == QLatin1String("char"); }
    };

    ColumnWidths();

    // Reads the declared widths; what cannot be read keeps its width. Throws only when the connection fails.
    void load(SqlConnection &db, bool sqlite);
    // Characters (UTF-16 units, as NVARCHAR counts them) the column holds; 0 for no limit. For VARCHAR columns the
    // declared bytes (fits() and cut() count them in the column's code page).
    int width(const QString &table, const QString &column) const;
    Column column(const QString &table, const QString &column) const;
    // The value fits the column as the server counts (UTF-16 units, or bytes of the code page).
    bool fits(const QString &table, const QString &column, const QString &value) const;
    // value cut so it fits the column, without splitting a character.
    QString cutToFit(const QString &table, const QString &column, const QString &value) const;
    // The column's code page cannot hold every character of value: the server stores "?" for them.
    bool loses(const QString &table, const QString &column, const QString &value) const;
    // The same for a column looked up once (column()), for the values of many lines.
    static bool fits(const Column &c, const QString &value);
    static QString cutToFit(const Column &c, const QString &value);
    static bool loses(const Column &c, const QString &value);
    // A column a row is found by: a value too long for it is refused, never cut.
    static bool isKey(const QString &table, const QString &column);
    // value cut to at most width UTF-16 units without splitting a character.
    static QString cut(const QString &value, int width);
    // The bound value (mark: "?" or ":Name") as the column's own type, so that an exact comparison with it holds on
    // NVARCHAR, VARCHAR, NCHAR and CHAR columns alike and still seeks on an index of the column.
    QString asColumnType(const QString &table, const QString &column, const QString &mark) const;
    // Lines for the log book about columns whose type the program cannot serve exactly (read at load()).
    QStringList problems() const { return m_problems; }

private:
    QHash<QString, QHash<QString, Column>> m_columns; // lower-case table -> lower-case column
    QStringList m_problems;
};
