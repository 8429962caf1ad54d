#pragma once
// A named dataset of the data module.

#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "storage/SqlConnection.h"
#include "storage/SqlDialect.h"

#include <map>
#include <memory>

class TDM2;

// A named dataset of the data module: an SQL text in both dialects and its parameters.
struct DatasetDef
{
    QString name;
    SqlPair sql;          // an empty SQLite form: same as the SQL Server text
    QStringList params;   // named parameters, e.g. ":PReportID"
    QString table;        // the table a new row of this dataset goes to
};

// One dataset in use. Opening it opens the Nerio connection first when that is closed.
class Dataset
{
public:
    Dataset(TDM2 &dm, DatasetDef def);

    const QString &name() const { return m_def.name; }
    const DatasetDef &definition() const { return m_def; }
    QString text() const; // the text for the connected database
    // Replaces the statement; its parameters are re-read and the former values forgotten.
    void setText(const SqlPair &sql);
    void setParam(const QString &name, const QVariant &value);

    void open();    // a statement with result rows; throws std::runtime_error on failure
    // Runs the statement, keeps every row in memory and ends the statement at once, so no read stays
    // open on the database between uses (a dataset shown on screen between ticks).
    void load();
    const QList<QSqlRecord> &rows() const { return m_rows; }
    // Replaces one value of a loaded row (a column filled in after loading).
    void setLoadedValue(int row, const QString &column, const QVariant &value) { m_rows[row].setValue(column, value); }
    void execute(); // a statement without result rows; throws on failure
    void close();
    bool isOpen() const { return m_open; }

    bool next();
    QVariant value(const QString &column) const { return m_query ? m_query->value(column) : QVariant(); }
    QSqlRecord record() const { return m_query ? m_query->record() : QSqlRecord(); }
    // The current row's text in that column in pieces (a report of hundreds of MB is never held twice).
    void readText(const QString &column, const std::function<void(QStringView)> &sink);

private:
    void run(bool rows);

    TDM2 &m_dm;
    DatasetDef m_def;
    std::map<QString, QVariant> m_values;
    std::unique_ptr<SqlStatement> m_query;
    bool m_open = false;
    QList<QSqlRecord> m_rows;
};
