#pragma once
// Fewer requests for rows Amazon refuses for good: next pass, then 1 h, 6 h, 24 h.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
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
    bool isEmpty() const { return m_entries.isEmpty(); }

    // What a restart goes on from: each key's refusals and when it is due again.
    QJsonObject toJson() const
    {
        QJsonObject o;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            o.insert(it.key(), QJsonObject{{QStringLiteral("refusals"), it->refusals},
                                           {QStringLiteral("next"), it->next.toUTC().toString(Qt::ISODate)}});
        return o;
    }
    void fromJson(const QJsonObject &o)
    {
        m_entries.clear();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonObject e = it.value().toObject();
            const QDateTime next = QDateTime::fromString(e.value(QStringLiteral("next")).toString(), Qt::ISODate);
            const int refusals = e.value(QStringLiteral("refusals")).toInt();
            if (next.isValid() && refusals > 0)
                m_entries.insert(it.key(), {refusals, next.toUTC()});
        }
    }

private:
    struct Entry
    {
        int refusals = 0;
        QDateTime next;
    };
    QHash<QString, Entry> m_entries;
};
