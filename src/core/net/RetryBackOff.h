#pragma once
// Fewer requests for rows Amazon refuses for good: next pass, then 1 h, 6 h, 24 h.

#include <QDateTime>
#include <QHash>
#include <QString>

// Rows that Amazon refuses with an answer that will not change are asked less often, so that the quota
// serves the others: again at the next pass, then after 1 hour, 6 hours, and every 24 hours.
class RetryBackOff
{
public:
    bool due(const QString &key, const QDateTime &utcNow) const
    {
        const auto it = m_entries.find(key);
        return it == m_entries.end() || !(utcNow < it->next);
    }
    // Notes one more refusal; returns the wait now set in hours (0: the next pass) and whether that step
    // is new (to be logged once per step).
    struct Step
    {
        int hours = 0;
        bool isNew = false;
    };
    Step refused(const QString &key, const QDateTime &utcNow)
    {
        static constexpr int kHours[] = {0, 1, 6, 24};
        Entry &e = m_entries[key];
        const int before = e.refusals == 0 ? -1 : kHours[qMin(e.refusals, 4) - 1];
        ++e.refusals;
        const int hours = kHours[qMin(e.refusals, 4) - 1];
        e.next = utcNow.addSecs(qint64(hours) * 3600);
        return {hours, hours != before};
    }
    void clear(const QString &key) { m_entries.remove(key); }

private:
    struct Entry
    {
        int refusals = 0;
        QDateTime next;
    };
    QHash<QString, Entry> m_entries;
};
