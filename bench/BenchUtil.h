#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

namespace BenchUtil {

// A value of /proc/self/status in kB (VmRSS:, VmHWM:), or -1.
inline long procStatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace BenchUtil
