#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

class NerioConnection;

namespace EmbeddedDatabase {

// Points the connection at an embedded Nerio database file in folder (created empty when missing) and gives
// it the staging and suite tables it lacks. Throws std::runtime_error when it cannot be opened.
void prepare(NerioConnection &connection, const QString &folder, const QString &fileName);

// The first characters of a long text column of one row, read through SQLite's incremental I/O so that only
// the pages holding them are read, however long the text is (a 300 MB report). A NULL value gives a null
// variant; a connection that is not SQLite gives nothing (invalid).
QVariant textPrefix(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid, int chars);

} // namespace EmbeddedDatabase
