/*
 * Creates the SQLite database file and moves large text values in and out of it piece by piece.
 * The text functions take the raw sqlite3 handle out of the Qt connection and open a blob on a
 * single value, named by table, column and rowid. Such a blob cannot change the length of its
 * value, so a row must already hold the right number of bytes before it is written. Each opened
 * blob has to be closed on every path, errors included.
 */
#include "storage/EmbeddedDatabase.h"

#include "platform/Platform.h"
#include "storage/NerioConnection.h"
#include "storage/TDatabaseChecker.h"

#include <QDir>
#include <QFile>
#include <QSqlDriver>
#include <QStringDecoder>

#include <sqlite3.h>

#include <stdexcept>

void EmbeddedDatabase::prepare(NerioConnection &connection, const QString &folder, const QString &fileName)
{
    const QString path = QDir(folder).absoluteFilePath(fileName);
    // The file is created empty and restricted before SQLite writes to it. A file that already
    // exists keeps its permissions but still gets any missing tables below.
    if (!QFile::exists(path)) {
        // It will hold the MWS credentials: readable by its owner only, from its first byte on.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !Platform::restrictToOwner(path))
            throw std::runtime_error("cannot create " + path.toStdString());
    }
    connection.configure({QString(), fileName, QString(), QString(), QStringLiteral("SQLITE")}, folder, QString());
    TDatabaseChecker(connection).createMissingEmbeddedTables();
}

namespace {
sqlite3 *handleOf(const QSqlDatabase &db)
{
    QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The type name is compared before the cast, because another driver's handle would be read as
    // the wrong pointer type.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // data() points to the stored pointer, not to the database, hence the double pointer.
    return *static_cast<sqlite3 **>(handle.data());
}

std::runtime_error sqliteError(sqlite3 *h, const char *what)
{
    return std::runtime_error(std::string(what) + ": " + (h ? sqlite3_errmsg(h) : "keine Verbindung"));
}
} // namespace

// Takes the length from the opened blob without reading the text. The result is -1 without a
// connection, for a missing row or for NULL.
qint64 EmbeddedDatabase::byteSize(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid)
{
    sqlite3 *h = handleOf(db);
    sqlite3_blob *blob = nullptr;
    if (!h || sqlite3_blob_open(h, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
        if (blob)
            sqlite3_blob_close(blob);
        return -1;
    }
    const qint64 bytes = sqlite3_blob_bytes(blob);
    sqlite3_blob_close(blob);
    return bytes;
}

void EmbeddedDatabase::readText(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid,
                                const std::function<void(QStringView)> &sink)
{
    sqlite3 *h = handleOf(db);
    if (!h)
        throw sqliteError(h, "Text lesen");
    sqlite3_blob *blob = nullptr;
    auto open = [&] {
        if (sqlite3_blob_open(h, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
            if (blob)
                sqlite3_blob_close(blob);
            // Reset so that the closer does not close the same handle a second time when the
            // exception passes through.
            blob = nullptr;
            throw sqliteError(h, "Text lesen");
        }
    };
    // Holds a reference to the pointer, so it closes whichever handle is current after a
    // reopening, and does so too when sink throws.
    struct Close
    {
        sqlite3_blob *&b;
        ~Close()
        {
            if (b)
                sqlite3_blob_close(b);
        }
    } closer{blob};
    open();
    const int size = sqlite3_blob_bytes(blob);
    constexpr int kPiece = 4 << 20;
    // One decoder serves all pieces, because it carries over a character split between two of
    // them, such as an "ü" whose two bytes fall on either side of a boundary.
    QStringDecoder decode(QStringDecoder::Utf8);
    QByteArray buf;
    // A text of 10 MiB is read as 4, 4 and 2 MiB; the step is the size of the piece just read.
    for (int at = 0; at < size; at += int(buf.size())) {
        buf.resize(qMin(kPiece, size - at));
        int rc = sqlite3_blob_read(blob, buf.data(), int(buf.size()), at);
        if (rc == SQLITE_ABORT) {
            // the row was written meanwhile (by the evaluation itself): read on from a new handle
            sqlite3_blob_close(blob);
            blob = nullptr;
            open();
            // The offset reached so far only makes sense in a text of the same length.
            if (sqlite3_blob_bytes(blob) != size)
                throw std::runtime_error("Text lesen: der Text wurde während des Lesens geändert");
            rc = sqlite3_blob_read(blob, buf.data(), int(buf.size()), at);
        }
        if (rc != SQLITE_OK)
            throw sqliteError(h, "Text lesen");
        const QString piece = decode(buf);
        // The view ends with this call, so sink must copy what it wants to keep.
        sink(piece);
    }
}

// The value in the row must already be utf8Bytes long, and next() must deliver exactly that many
// bytes, then an empty piece to end. Pieces written before an error are not taken back here.
void EmbeddedDatabase::writeText(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid,
                                 qint64 utf8Bytes, const std::function<QByteArray()> &next)
{
    sqlite3 *h = handleOf(db);
    sqlite3_blob *blob = nullptr;
    if (!h || sqlite3_blob_open(h, "main", table, column, rowid, 1, &blob) != SQLITE_OK) {
        if (blob)
            sqlite3_blob_close(blob);
        throw sqliteError(h, "Text schreiben");
    }
    qint64 at = 0;
    for (;;) {
        const QByteArray piece = next();
        if (piece.isEmpty())
            break;
        if (at + piece.size() > utf8Bytes || sqlite3_blob_write(blob, piece.constData(), int(piece.size()), int(at)) != SQLITE_OK) {
            sqlite3_blob_close(blob);
            throw sqliteError(h, "Text schreiben");
        }
        at += piece.size();
    }
    // Closing can itself report a failed write, so its result is checked as well.
    if (sqlite3_blob_close(blob) != SQLITE_OK)
        throw sqliteError(h, "Text schreiben");
    // Too few bytes would leave the end of the row's former content behind the new text.
    if (at != utf8Bytes)
        throw std::runtime_error("Text schreiben: " + std::to_string(at) + " von " + std::to_string(utf8Bytes) + " Bytes");
}

void EmbeddedDatabase::copyValue(const QSqlDatabase &db, const char *fromSchema, const char *fromTable, const char *fromColumn,
                                 qint64 fromRow, const char *toSchema, const char *toTable, const char *toColumn, qint64 toRow,
                                 qint64 bytes)
{
    sqlite3 *h = handleOf(db);
    sqlite3_blob *from = nullptr;
    sqlite3_blob *to = nullptr;
    auto done = [&] {
        if (from)
            sqlite3_blob_close(from);
        if (to)
            sqlite3_blob_close(to);
    };
    if (!h || sqlite3_blob_open(h, fromSchema, fromTable, fromColumn, fromRow, 0, &from) != SQLITE_OK
        || sqlite3_blob_open(h, toSchema, toTable, toColumn, toRow, 1, &to) != SQLITE_OK
        || sqlite3_blob_bytes(from) != bytes || sqlite3_blob_bytes(to) != bytes) {
        // The message is taken before the blobs are closed, since closing can replace the
        // connection's last error.
        const std::runtime_error e = sqliteError(h, "Text umkopieren");
        done();
        throw e;
    }
    QByteArray buf;
    // Both blobs were checked to be exactly this long, so one offset serves for reading and
    // writing.
    for (qint64 at = 0; at < bytes; at += buf.size()) {
        buf.resize(qMin<qint64>(4 << 20, bytes - at));
        if (sqlite3_blob_read(from, buf.data(), int(buf.size()), int(at)) != SQLITE_OK
            || sqlite3_blob_write(to, buf.constData(), int(buf.size()), int(at)) != SQLITE_OK) {
            const std::runtime_error e = sqliteError(h, "Text umkopieren");
            done();
            throw e;
        }
    }
    done();
}

// Without a connection the result is an invalid QVariant; if the value cannot be opened or read,
// it is a null string.
QVariant EmbeddedDatabase::textPrefix(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid, int chars)
{
    sqlite3 *h = handleOf(db);
    if (!h)
        return {};
    sqlite3_blob *blob = nullptr;
    if (sqlite3_blob_open(h, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
        if (blob)
            sqlite3_blob_close(blob);
        return QVariant(QMetaType::fromType<QString>()); // NULL (or a row that is gone)
    }
    // UTF-8 needs at most four bytes a character; a character cut at the end is dropped.
    const int bytes = qMin(sqlite3_blob_bytes(blob), chars * 4);
    // For chars = 10 at most 40 bytes are read, however long the text is.
    QByteArray buf(bytes, Qt::Uninitialized);
    const bool ok = sqlite3_blob_read(blob, buf.data(), bytes, 0) == SQLITE_OK;
    sqlite3_blob_close(blob);
    if (!ok)
        return QVariant(QMetaType::fromType<QString>());
    QString text = QString::fromUtf8(buf);
    if (text.endsWith(QChar::ReplacementCharacter))
        text.chop(1);
    // Plain ASCII yields up to four times as many characters as asked for, so the surplus is cut
    // off here.
    return text.left(chars);
}
