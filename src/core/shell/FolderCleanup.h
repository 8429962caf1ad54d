#pragma once
// Removal of old temp and log files.

#include <QDateTime>
#include <QString>

// Deletes old temp and log files: files of today and the 13 days before stay.
class FolderCleanup
{
public:
    static QDateTime cutoffFor(const QDate &today);
    // Walks the folder and all its subfolders; a file modified before the cutoff is deleted.
    // Files that cannot be examined or deleted are skipped. Returns the number deleted.
    static int deleteFilesBefore(const QString &folder, const QDateTime &cutoff);
    // Downloads a process left unfinished (killed, crashed): their key died with it, so they can never be read,
    // and a report's may be hundreds of MB. Only in the temp folder itself; run before any download starts.
    static int deleteUnfinishedDownloads(const QString &tempFolder);
};
