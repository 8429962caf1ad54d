#pragma once
// The daily shutdown time and its next moment.

#include <QDateTime>
#include <QTime>

namespace ShutdownTime {

// 00:00:00 means the program never ends itself.
inline bool isSet(const QTime &t) { return t.isValid() && t != QTime(0, 0); }

// The next moment at which the program ends: today + t while the time of day is earlier than t,
// otherwise tomorrow + t.
inline QDateTime moment(const QTime &t, const QDateTime &now)
{
    const QTime at(t.hour(), t.minute(), t.second());
    if (now.time() < at)
        return QDateTime(now.date(), at);
    return QDateTime(now.date().addDays(1), at);
}

} // namespace ShutdownTime
