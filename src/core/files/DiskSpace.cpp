/*
 * Turns a failed write into a clear message when the volume is nearly full. throwIfFull relies on
 * fullText, whose empty text means that there is room or the volume cannot be queried, and causeOf
 * later recovers the text from the exception.
 */
#include "files/DiskSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace DiskSpace {

namespace {
qint64 g_pretendFree = -1; // tests: a full volume without filling one
}

void pretendFreeBytes(qint64 bytes)
{
    g_pretendFree = bytes;
}

QString fullText(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    qint64 free = g_pretendFree;
    // A pretended figure of 0 or more replaces the real query.
    if (free < 0) {
        const QStorageInfo volume(folder);
        if (!volume.isValid())
            return {};
        free = volume.bytesAvailable();
    }
    if (free < 0 || free >= NearlyFullBytes)
        return {};
    return QStringLiteral("Datenträger voll: %1 (noch %2 MB frei) — Speicherplatz schaffen")
        .arg(QDir::toNativeSeparators(folder))
        .arg(free / (1024 * 1024));
}

void throwIfFull(const QString &path)
{
    const QString text = fullText(path);
    if (!text.isEmpty())
        throw DiskFullError(text.toStdString());
}

QString causeOf(const std::exception &e)
{
    return dynamic_cast<const DiskFullError *>(&e) ? QString::fromUtf8(e.what()) : QString();
}

} // namespace DiskSpace
