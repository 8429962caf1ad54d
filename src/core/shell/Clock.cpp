/*
 * Supplies the program's local and UTC times as wall-clock values without a zone offset, plus a
 * wait that keeps the window's events running.
 */
#include "shell/Clock.h"

#include <QEventLoop>
#include <QTimer>

QDateTime Clock::dayAgo() const
{
    const QDateTime n = now();
    // Read as local time so that the subtraction counts real seconds: in Central Europe on 31
    // March 2024, 10:00 gives 09:00 of the day before.
    const QDateTime local(n.date(), n.time(), Qt::LocalTime);
    if (!local.isValid())
        return n.addSecs(-86400); // a wall time the local zone skips: no better reading of it
    const QDateTime before = local.addSecs(-86400);
    return QDateTime(before.date(), before.time());
}

QDateTime SystemClock::now() const
{
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time());
}

QDateTime SystemClock::utcNow() const
{
    return QDateTime::currentDateTimeUtc();
}

void SystemClock::pause(int ms) const
{
    if (ms <= 0)
        return;
    // A nested loop: timers and other slots may run before pause returns, while user input stays
    // queued.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

ManualClock::ManualClock(const QDateTime &localNow, int utcOffsetSeconds)
    : m_now(localNow.date(), localNow.time()), m_offset(utcOffsetSeconds)
{
}

QDateTime ManualClock::utcNow() const
{
    // With an offset of 7200, local 10:00 gives 08:00 UTC.
    const QDateTime shifted = m_now.addSecs(-m_offset);
    return QDateTime(shifted.date(), shifted.time(), Qt::UTC);
}
