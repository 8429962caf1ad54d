/*
 * Shows database records as read-only text in a fixed set of columns. The constructor looks up
 * each column's type in the table definitions and notes in m_dateTime whether it is a date;
 * setRows uses that list, index for index with m_columns, to format the cells.
 */
#include "ui/RecordGrid.h"

#include "storage/SqlDialect.h"
#include "storage/TableDefinitions.h"

#include <QHeaderView>

RecordGrid::RecordGrid(const QString &table, QList<Column> columns, QWidget *parent)
    : QTableWidget(parent), m_columns(std::move(columns))
{
    // For an unknown table or column the flag stays false and the values appear as plain text.
    const TableDefinitions::Table *def = TableDefinitions::find(table);
    QStringList titles;
    for (const Column &c : m_columns) {
        titles << QString::fromLatin1(c.name);
        bool dateTime = false;
        if (def)
            for (const auto &col : def->columns)
                if (QString::fromLatin1(col.name).compare(QString::fromLatin1(c.name), Qt::CaseInsensitive) == 0)
                    dateTime = col.type == TableDefinitions::Type::DateTime;
        m_dateTime << dateTime;
    }
    setColumnCount(int(m_columns.size()));
    setHorizontalHeaderLabels(titles);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->hide();
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setWordWrap(false);
    const int charWidth = fontMetrics().averageCharWidth();
    // Width in pixels from the character count: 10 characters at an average of 7 pixels give 78.
    for (int i = 0; i < m_columns.size(); ++i)
        setColumnWidth(i, m_columns.at(i).chars * charWidth + 8);
}

void RecordGrid::setRows(const QList<QSqlRecord> &rows)
{
    setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QSqlRecord &rec = rows.at(r);
        for (int c = 0; c < m_columns.size(); ++c) {
            // A column the record lacks yields an invalid value, which counts as null and leaves
            // the cell empty.
            const QVariant v = rec.value(QString::fromLatin1(m_columns.at(c).name));
            QString text;
            if (v.isNull())
                text.clear();
            else if (m_dateTime.at(c)) {
                const QDateTime d = SqlDialect::parseDateTime(v);
                // A date that cannot be parsed is shown in its raw form rather than lost.
                text = d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : v.toString();
            } else {
                text = v.toString();
                if (text.size() > MaxCellChars)
                    text.truncate(MaxCellChars);
            }
            auto *item = new QTableWidgetItem(text);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // The table takes ownership of the item and deletes the one it replaces.
            setItem(r, c, item);
        }
    }
}
