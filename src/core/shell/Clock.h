#pragma once
// The program's source of time, replaceable in tests.

#include <QDateTime>

#include <functional>

// Source of time for everything the program schedules or stamps, so tests can run days in milliseconds.
// Local times are naive (no zone), as stored in the databases.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;      // local date and time
    virtual QDateTime utcNow() const = 0;   // UTC, for MWS time stamps
    QDate today() const { return now().date(); }
    // Local now minus 24 real hours: on the days the clocks change, an hour more or less than the same
    // wall time yesterday.
    QDateTime dayAgo() const;
    // Lets ms pass inside work that waits for a usage plan: the window's events go on meanwhile (user input
    // waits, as during a request).
    virtual void pause(int ms) const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    QDateTime utcNow() const override;
    void pause(int ms) const override;
};

// A clock that only moves when told to; local time = UTC + offset.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(const QDateTime &localNow = QDateTime(QDate(2024, 5, 5), QTime(10, 0)),
                         int utcOffsetSeconds = 0);
    QDateTime now() const override { return m_now; }
    QDateTime utcNow() const override;
    void setNow(const QDateTime &localNow) { m_now = localNow; }
    void advanceSecs(qint64 secs) { m_now = m_now.addSecs(secs); }
    void setUtcOffset(int secs) { m_offset = secs; }
    // A pause moves this clock by its length at once; whoever follows the clock (a sandbox) is told.
    void pause(int ms) const override
    {
        m_now = m_now.addMSecs(ms);
        if (m_moved)
            m_moved();
    }
    void setMoved(std::function<void()> moved) { m_moved = std::move(moved); }

private:
    mutable QDateTime m_now;
    std::function<void()> m_moved;
    int m_offset;
};
