#pragma once
// A read-only grid over loaded rows, for the report and order pages.

#include <QList>
#include <QSqlRecord>
#include <QTableWidget>

// A read-only, unsorted grid over rows a dataset has loaded: fixed columns titled by their names, widths
// in characters, date-times as "dd.MM.yyyy hh:mm:ss". It keeps its own copy of the texts, so no statement
// stays open between ticks.
class RecordGrid : public QTableWidget
{
    Q_OBJECT
public:
    struct Column
    {
        const char *name;
        int chars;
    };

    RecordGrid(const QString &table, QList<Column> columns, QWidget *parent = nullptr);

    void setRows(const QList<QSqlRecord> &rows);
    void clearRows() { setRowCount(0); }
    // Longer texts (a whole report) are shown by their first characters.
    static constexpr int MaxCellChars = 100;

private:
    QList<Column> m_columns;
    QList<bool> m_dateTime;
};
