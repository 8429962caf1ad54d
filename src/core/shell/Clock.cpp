#include "shell/Clock.h"



QDateTime SystemClock::now() const
{
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time());
}

QDateTime SystemClock::utcNow() const
{
    return QDateTime::currentDateTimeUtc();
}

ManualClock::ManualClock(const QDateTime &localNow, int utcOffsetSeconds)
    : m_now(localNow.date(), localNow.time()), m_offset(utcOffsetSeconds)
{
}

QDateTime ManualClock::utcNow() const
{
    const QDateTime shifted = m_now.addSecs(-m_offset);
    return QDateTime(shifted.date(), shifted.time(), Qt::UTC);
}
