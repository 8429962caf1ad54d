#include "storage/EmbeddedDatabase.h"

#include "storage/NerioConnection.h"
#include "storage/TDatabaseChecker.h"

#include <QDir>
#include <QFile>
#include <QSqlDriver>

#include <sqlite3.h>

#include <stdexcept>

void EmbeddedDatabase::prepare(NerioConnection &connection, const QString &folder, const QString &fileName)
{
    const QString path = QDir(folder).absoluteFilePath(fileName);
    if (!QFile::exists(path)) {
        // It will hold the MWS credentials: readable by its owner only, from its first byte on.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
            throw std::runtime_error("cannot create " + path.toStdString());
    }
    connection.configure({QString(), fileName, QString(), QString(), QStringLiteral("SQLITE")}, folder, QString());
    TDatabaseChecker(connection).createMissingEmbeddedTables();
}

QVariant EmbeddedDatabase::textPrefix(const QSqlDatabase &db, const char *table, const char *column, qint64 rowid, int chars)
{
    QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return {};
    sqlite3 *h = *static_cast<sqlite3 **>(handle.data());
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
    QByteArray buf(bytes, Qt::Uninitialized);
    const bool ok = sqlite3_blob_read(blob, buf.data(), bytes, 0) == SQLITE_OK;
    sqlite3_blob_close(blob);
    if (!ok)
        return QVariant(QMetaType::fromType<QString>());
    QString text = QString::fromUtf8(buf);
    if (text.endsWith(QChar::ReplacementCharacter))
        text.chop(1);
    return text.left(chars);
}
