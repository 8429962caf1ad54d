#pragma once
// The embedded Nerio database file and its tables.

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>

class NerioConnection;

namespace EmbeddedDatabase {

// Points the connection at an embedded Nerio database file in folder (created empty when missing) and gives
// it the staging and suite tables it lacks. Throws std::runtime_error when it cannot be opened.
void prepare(NerioConnection &connection, const QString &folder, const QString &fileName);

// The first characters of a long text column of one row, read through SQLite's incremental I/O so that only
// the pages holding them are read, however long the text is (a 300 MB report). A NULL value gives a null
// variant; a connection that is not SQLite gives nothing (invalid).
QVariant textPrefix(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid, int chars);

// The size in bytes of a text or blob column of one row, without reading it; -1 for NULL or no such row.
qint64 byteSize(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid);
// The whole text of a long column of one row in pieces of a few MB, through SQLite's incremental I/O: never
// held whole. Throws std::runtime_error when the row or its value cannot be read.
void readText(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid,
              const std::function<void(QStringView)> &sink);
// Writes a text of utf8Bytes bytes into a column that holds a zero-filled value of that size (zeroblob),
// piece by piece as next() hands them out (an empty piece ends). Throws when anything fails or the
// pieces do not add up to the size.
void writeText(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid, qint64 utf8Bytes,
               const std::function<QByteArray()> &next);

// Copies a text or blob of bytes bytes from one row's column to another's that already holds as many bytes
// (a zeroblob), piece by piece; schemas are "main" or "temp". Throws when anything fails.
void copyValue(const QSqlDatabase &db, const char *fromSchema, const char *fromTable, const char *fromColumn, qint64 fromRow,
               const char *toSchema, const char *toTable, const char *toColumn, qint64 toRow, qint64 bytes);

} // namespace EmbeddedDatabase
