/*
 * Deletes aged files from a folder tree and leftover partial downloads from a single folder. Age
 * is judged by comparing modification time with a midnight cutoff, and both deletions count only
 * the files really removed.
 */
#include "shell/FolderCleanup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QDateTime FolderCleanup::cutoffFor(const QDate &today)
{
    // On 14 May the cutoff is 1 May 00:00: a file from 30 April 23:59 goes, one from midnight
    // stays.
    return QDateTime(today.addDays(-13), QTime(0, 0));
}

int FolderCleanup::deleteFilesBefore(const QString &folder, const QDateTime &cutoff)
{
    int deleted = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            continue; // never follow a link out of the folder
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            continue;
        if (QDateTime(modified.date(), modified.time()) < cutoff && QFile::remove(info.absoluteFilePath()))
            ++deleted;
    }
    return deleted;
}

int FolderCleanup::deleteUnfinishedDownloads(const QString &tempFolder)
{
    int deleted = 0;
    // entryInfoList does not descend, so files of the same name in subfolders stay.
    const QFileInfoList parts = QDir(tempFolder).entryInfoList({QStringLiteral("Download_*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : parts)
        if (!info.isSymLink() && QFile::remove(info.absoluteFilePath()))
            ++deleted;
    return deleted;
}
