#include "platform/Platform.h"

#include <QDir>
#include <QTemporaryFile>

namespace Platform {

QString dataFolderFor(const QString &home, const QString &executableFolder, bool executableFolderWritable, const QString &systemFolder)
{
    if (!home.isEmpty())
        return home;
    if (executableFolderWritable || systemFolder.isEmpty())
        return executableFolder;
    return systemFolder;
}

QString dataFolder(const QString &executableFolder)
{
    // A file made there and removed again: the folder's permission bits or ACL say less than trying does.
    QTemporaryFile probe(QDir(executableFolder).filePath(QStringLiteral("schreibtest-XXXXXX")));
    const bool writable = probe.open();
    return dataFolderFor(qEnvironmentVariable("NERIOMARKT_HOME"), executableFolder, writable, systemDataFolder());
}

} // namespace Platform
