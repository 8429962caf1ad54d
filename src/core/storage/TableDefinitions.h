#pragma once
// The column sets of the staging and suite tables.

#include <QString>
#include <QStringList>

#include <vector>

// Column sets of the Amazon staging tables and of the suite tables the program reads, in one place.
// DDL for SQL Server and for the embedded SQLite database is generated from these lists.
namespace TableDefinitions {

enum class Type { Text, LongText, Float, DateTime, Bit, Int, Guid };

struct Column
{
    const char *name;
    Type type;
    int size = 0;              // characters, for Text
    bool addedByUpgrade = false; // older databases lack it until the schema upgrade runs
    bool notNull = false;
};

struct Table
{
    const char *name;
    std::vector<Column> columns;
    QStringList primaryKey;
    bool suiteTable = false;
};

const std::vector<Table> &stagingTables();
const std::vector<Table> &suiteTables();
const Table *find(const QString &name);

enum class Dialect { SqlServer, Sqlite };
QString columnType(const Column &c, Dialect d);
// includeUpgradeColumns=false gives the table as older versions had it.
QString createTable(const Table &t, Dialect d, bool includeUpgradeColumns = true);
// Indexes on the lookup keys of the embedded database.
QStringList sqliteIndexes();

} // namespace TableDefinitions
