#pragma once
// This process's memory as the system counts it, for the memory goals of tests and benchmarks.

#include <QByteArray>
#include <QFile>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace ProcessMemory {

#ifdef _WIN32
inline PROCESS_MEMORY_COUNTERS counters()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return c;
}
inline long residentKb() { return long(counters().WorkingSetSize / 1024); }
inline long peakKb() { return long(counters().PeakWorkingSetSize / 1024); }
// Windows keeps no peak that could start anew: the caller measures from process start.
inline bool resetPeak() { return false; }
#else
// A value of /proc/self/status in kB, or -1.
inline long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}
inline long residentKb() { return statusKb("VmRSS:"); }
inline long peakKb() { return statusKb("VmHWM:"); }
// The peak starts anew from the present size ("5" to clear_refs), so earlier work cannot hide a later peak.
inline bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
#endif

} // namespace ProcessMemory
