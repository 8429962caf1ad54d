/*
 * Derives the program's folder and file paths from one base folder by joining strings, which is
 * why each folder must end with a separator.
 */
#include "shell/ProgramFolders.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>

QString ProgramFolders::withSeparator(const QString &path)
{
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return path;
    return path + QLatin1Char('/');
}

ProgramFolders ProgramFolders::at(const QString &programFolder)
{
    ProgramFolders f;
    // cleanPath drops a trailing slash, so withSeparator adds it back; a root such as "/" keeps
    // the one it has.
    f.program = withSeparator(QDir::cleanPath(QDir(programFolder).absolutePath()));
    f.settingsFile = f.program + QStringLiteral("NerioMarktSettings.db");
    f.log = f.program + QStringLiteral("log/");
    f.temp = f.program + QStringLiteral("temp/");
    f.iniFile = f.program + QStringLiteral("NerioMarkt.ini");
    return f;
}

ProgramFolders ProgramFolders::resolve()
{
    const QString folder = Platform::dataFolder(QCoreApplication::applicationDirPath());
    // Creates the base folder with missing parents; log and temp are only named here.
    QDir().mkpath(folder);
    return at(folder);
}
