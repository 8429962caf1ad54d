#pragma once
// The program's own copy of an MWS request quota (burst and restore rate).

#include <QDateTime>

// A request quota as MWS keeps it: a burst of requests, then one more each restore interval. The program
// spends from its own copy, so a pass waits for a later tick instead of being throttled.
class RequestQuota
{
public:
    RequestQuota(int burst, double restoreSecs) : m_burst(burst), m_restoreSecs(restoreSecs), m_tokens(burst) {}

    // Takes one request from the quota; false when it is spent.
    bool take(const QDateTime &utcNow)
    {
        refill(utcNow);
        if (m_tokens < 1.0)
            return false;
        m_tokens -= 1.0;
        return true;
    }
    // The service said it is throttled: nothing left until it restores.
    void drain(const QDateTime &utcNow)
    {
        refill(utcNow);
        m_tokens = 0.0;
    }
    double available(const QDateTime &utcNow)
    {
        refill(utcNow);
        return m_tokens;
    }
    // What a restart goes on from: the requests left at that time (a quick restart must not begin with a
    // burst the service has already counted).
    double left() const { return m_tokens; }
    const QDateTime &at() const { return m_last; }
    void restore(double left, const QDateTime &utcAt)
    {
        if (!utcAt.isValid() || left < 0)
            return;
        m_tokens = qMin<double>(m_burst, left);
        m_last = utcAt;
    }
    // The service names its rate (requests a second): it overrides the documented one.
    void setRate(double perSecond)
    {
        if (perSecond > 0)
            m_restoreSecs = 1.0 / perSecond;
    }
    double rate() const { return 1.0 / m_restoreSecs; }

private:
    void refill(const QDateTime &utcNow)
    {
        if (m_last.isValid() && utcNow > m_last)
            m_tokens = qMin<double>(m_burst, m_tokens + double(m_last.msecsTo(utcNow)) / (1000.0 * m_restoreSecs));
        if (!m_last.isValid() || utcNow > m_last)
            m_last = utcNow; // a clock set back restores nothing
    }

    int m_burst;
    double m_restoreSecs;
    double m_tokens;
    QDateTime m_last;
};
