#include "storage/EmbeddedDatabase.h"

#include "storage/NerioConnection.h"
#include "storage/TDatabaseChecker.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

void EmbeddedDatabase::prepare(NerioConnection &connection, const QString &folder, const QString &fileName)
{
    const QString path = QDir(folder).absoluteFilePath(fileName);
    if (!QFile::exists(path)) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create " + path.toStdString());
    }
    connection.configure({QString(), fileName, QString(), QString(), QStringLiteral("SQLITE")}, folder, QString());
    TDatabaseChecker(connection).createMissingEmbeddedTables();
}
