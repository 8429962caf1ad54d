#pragma once
// What the benchmarks share: memory readings and the floor-and-case child runs.

#include "ProcessMemory.h"

#include <QByteArray>
#include <QFile>
#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace BenchUtil {

// The resident ("VmRSS:") or peak ("VmHWM:") memory in kB, or -1.
inline long procStatusKb(const char *field)
{
    return qstrcmp(field, "VmHWM:") == 0 ? ProcessMemory::peakKb() : ProcessMemory::residentKb();
}

// Starts the peak memory afresh, so a case measures only what follows its set-up.
inline void resetPeak()
{
    ProcessMemory::resetPeak();
}

// Runs this benchmark again as a child with the arguments (each case in its own process, so its peak memory
// is its own) and returns the words it printed.
inline QStringList runChild(const QStringList &arguments)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), arguments);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
}

// A case against its floor, each prepared and measured in a child of its own: "--prepare DIR 0" for the floor,
// "--prepare DIR <size>" for the case, then "--measure DIR" for both. The words each measurement printed.
struct FloorAndCase
{
    QStringList floor, measured;
};
inline FloorAndCase runFloorAndCase(const QString &size)
{
    QTemporaryDir work;
    const QString empty = work.path() + QStringLiteral("/empty"), full = work.path() + QStringLiteral("/full");
    QDir().mkpath(empty);
    QDir().mkpath(full);
    runChild({QStringLiteral("--prepare"), empty, QStringLiteral("0")});
    runChild({QStringLiteral("--prepare"), full, size});
    return {runChild({QStringLiteral("--measure"), empty}), runChild({QStringLiteral("--measure"), full})};
}

} // namespace BenchUtil
